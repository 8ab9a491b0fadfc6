#include "quenor/container/QnKPX.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/container/KPXParser.h"
#include "quenor/core/QnParallel.h"

namespace vexo_quenor {

namespace {

constexpr uint16_t kSampleLimit = 0x3FFF;

// Strips of this size and more are read in parts at once.
constexpr uint64_t kParallelReadBytes = uint64_t{4} << 20;

char* CopyText(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

// Reads bits most significant first. Bits past the end read as 0 and are reported, so a
// decoder can tell a stream that ran out from one that holds zero bits.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), bits_(static_cast<uint64_t>(size) * 8) {}

    // The next n (at most 24) bits without consuming them.
    uint32_t Peek(int n) const {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const uint64_t p = pos_ + static_cast<uint64_t>(i);
            uint32_t bit = 0;
            if (p < bits_) bit = (data_[p >> 3] >> (7 - (p & 7))) & 1u;
            v = (v << 1) | bit;
        }
        return v;
    }
    bool Has(int n) const { return pos_ + static_cast<uint64_t>(n) <= bits_; }
    void Skip(int n) { pos_ += static_cast<uint64_t>(n); }
    // False when fewer than n bits remain.
    bool Read(int n, uint32_t* out) {
        if (!Has(n)) return false;
        *out = Peek(n);
        pos_ += static_cast<uint64_t>(n);
        return true;
    }

private:
    const uint8_t* data_;
    uint64_t bits_;
    uint64_t pos_ = 0;
};

}  // namespace

error QnUnpack12BitSamples(const uint8_t* data, size_t size, QnPlanar* plane) {
    if (plane == nullptr || plane->buffer == nullptr) return kQnErrNoMemory;
    const uint64_t w = static_cast<uint64_t>(plane->width);
    const uint64_t h = static_cast<uint64_t>(plane->height);
    if (w == 0 || h == 0) return kQnOk;
    // Bytes one row uses: three for every two samples, two for a last odd sample.
    const uint64_t rowBytes = 3 * (w / 2) + (w % 2 ? 2 : 0);
    const uint64_t lastStart = 3 * w * (h - 1) / 2;
    if (data == nullptr || lastStart + rowBytes > size) return kQnErrFormat;
    for (uint64_t r = 0; r < h; ++r) {
        const uint8_t* p = data + 3 * w * r / 2;
        uint16_t* row = plane->Row(static_cast<int32_t>(r));
        for (uint64_t x = 0; x < w; x += 2, p += 3) {
            row[x] = static_cast<uint16_t>((((p[1] & 0x0F) << 8) | p[0]) * 4);
            if (x + 1 < w) row[x + 1] = static_cast<uint16_t>(((p[2] << 4) | (p[1] >> 4)) * 4);
        }
    }
    return kQnOk;
}

void QnDecodeCompressedBlock(const uint8_t block[16], uint16_t out[16]) {
    uint64_t lo = 0, hi = 0;
    for (int i = 7; i >= 0; --i) {
        lo = (lo << 8) | block[i];
        hi = (hi << 8) | block[8 + i];
    }
    auto bits = [&](int start, int count) -> uint32_t {
        uint64_t v;
        if (start >= 64) {
            v = hi >> (start - 64);
        } else {
            v = lo >> start;
            if (start + count > 64) v |= hi << (64 - start);
        }
        return static_cast<uint32_t>(v & ((uint64_t{1} << count) - 1));
    };
    const int32_t max = static_cast<int32_t>(bits(0, 11));
    const int32_t min = static_cast<int32_t>(bits(11, 11));
    const uint32_t maxPos = bits(22, 4);
    const uint32_t minPos = bits(26, 4);
    const int32_t range = max - min;
    const int shift = range < 128 ? 0 : range < 256 ? 1 : range < 512 ? 2 : range < 1024 ? 3 : 4;
    int delta = 0;
    for (uint32_t i = 0; i < 16; ++i) {
        if (i == minPos) {
            out[i] = static_cast<uint16_t>(min);
        } else if (i == maxPos) {
            out[i] = static_cast<uint16_t>(max);
        } else {
            // A block whose two positions coincide has only fourteen deltas for fifteen
            // pixels; the last one takes the minimum.
            const int32_t d = delta < 14 ? static_cast<int32_t>(bits(30 + 7 * delta, 7)) : 0;
            ++delta;
            const int32_t v = min + (d << shift);
            out[i] = static_cast<uint16_t>(v > 2047 ? 2047 : v);
        }
    }
}

uint16_t QnCompressedCurveSample(const QnCompressedCurve& curve, uint32_t value) {
    const int64_t b = static_cast<int64_t>(value) * 8;
    const int32_t* t = curve.thresholds;
    const int32_t* o = curve.offsets;
    int64_t v;
    if (b <= t[0]) {
        v = b / 4;
    } else if (b <= t[1]) {
        v = b < o[0] ? 0 : (b - o[0]) / 2;
    } else if (b <= t[2]) {
        v = b < o[1] ? 0 : b - o[1];
    } else if (b <= t[3]) {
        v = b < o[2] ? 0 : (b - o[2]) * 2;
    } else {
        v = b < o[3] ? 0 : (b - o[3]) * 4;
    }
    return static_cast<uint16_t>(v > kSampleLimit ? kSampleLimit : v);
}

error QnDecodeCompressedSamples(const uint8_t* data, size_t size, const QnCompressedCurve& curve,
                                QnPlanar* plane) {
    if (plane == nullptr || plane->buffer == nullptr) return kQnErrNoMemory;
    const uint64_t w = static_cast<uint64_t>(plane->width);
    const uint64_t h = static_cast<uint64_t>(plane->height);
    if (data == nullptr || w * h != size) return kQnErrFormat;
    uint16_t values[16];
    for (uint64_t y = 0; y < h; ++y) {
        const uint8_t* src = data + y * w;
        uint16_t* row = plane->Row(static_cast<int32_t>(y));
        // Whole runs of 32 pixels only: a row's bytes end with its last whole run.
        for (uint64_t x = 0; x + 32 <= w; x += 32) {
            for (int half = 0; half < 2; ++half) {
                QnDecodeCompressedBlock(src + x + 16 * half, values);
                for (int i = 0; i < 16; ++i)
                    row[x + 2 * i + half] = QnCompressedCurveSample(curve, values[i]);
            }
        }
    }
    return kQnOk;
}

bool QnCodedDifferenceGeometry(int32_t modelId, int32_t* halfHeight, int32_t* doubleColumns) {
    switch (modelId) {
        case 259: case 261: case 264: case 265:
            *halfHeight = 1304;
            *doubleColumns = 7760;
            return true;
        case 260: case 263: case 266:
            *halfHeight = 1536;
            *doubleColumns = 9200;
            return true;
        default:
            return false;
    }
}

error QnDecodeCodedDifferences(const uint8_t* data, size_t size, int32_t halfHeight,
                               int32_t columns, QnPlanar* plane) {
    if (plane == nullptr || plane->buffer == nullptr) return kQnErrNoMemory;
    if (data == nullptr || halfHeight <= 0 || columns <= 0) return kQnErrFormat;
    BitReader in(data, size);
    uint16_t sum = 0;  // carried across the whole image
    int category = 0;
    const int32_t kept = halfHeight - 4;
    for (int32_t column = columns - 1; column >= 0; --column) {
        const bool columnOnPlane = column < plane->width;
        for (int32_t k = 0; k < 2 * halfHeight; ++k) {
            // The category's prefix code: z leading zeros then a one.
            const uint32_t peek = in.Peek(11);
            if (peek == 0) {
                // Eleven zero bits keep the previous category and consume nothing. Past the end
                // of the data they are no code at all, and after category 0 (which reads no
                // further bits) the stream could never move again: both are broken streams.
                if (!in.Has(11) || category == 0) return kQnErrFormat;
            } else {
                int z = 0;
                while (!(peek & (1u << (10 - z)))) ++z;
                int length;
                if (z == 0) {
                    category = (peek & (1u << 9)) ? 1 : 2;
                    length = 2;
                } else if (z == 1) {
                    category = (peek & (1u << 8)) ? 0 : 3;
                    length = 3;
                } else {
                    category = z + 2;
                    length = z + 1;
                }
                if (!in.Has(length)) return kQnErrFormat;
                in.Skip(length);
            }
            int32_t diff = 0;
            if (category != 0) {
                uint32_t sign;
                if (!in.Read(1, &sign)) return kQnErrFormat;
                if (category == 1) {
                    diff = sign ? 1 : -1;
                } else {
                    uint32_t n;
                    if (!in.Read(category - 1, &n)) return kQnErrFormat;
                    diff = sign ? (1 << (category - 1)) + static_cast<int32_t>(n)
                                : -((1 << category) - 1 - static_cast<int32_t>(n));
                }
            }
            sum = static_cast<uint16_t>(sum + diff);
            const int32_t m = k < halfHeight ? k : k - halfHeight;
            if (columnOnPlane && m < kept) {
                const int32_t row = 2 * m + (k < halfHeight ? 0 : 1);
                if (row < plane->height) plane->Row(row)[column] = static_cast<uint16_t>(sum * 4);
            }
        }
    }
    return kQnOk;
}

QnKPX::QnKPX() = default;

QnKPX::~QnKPX() {
    ReleaseConverted();
    delete[] name_;
    for (Property*& style : styles_) {
        delete style;
        style = nullptr;
    }
    delete cameraRecord_;
    ClearVersions();
}

void QnKPX::ReleaseConverted() {
    if (convertedStream_ != nullptr) {
        std::fclose(convertedStream_);
        convertedStream_ = nullptr;
    }
}

void QnKPX::ClearVersions() {
    for (QnUserParameter* v : versions_) delete v;
    versions_.clear();
}

int32_t QnKPX::SetOrientation(int32_t orientation) {
    orientation_ = orientation;
    return orientation;
}

void QnKPX::SetName(const char* name) {
    char* copy = CopyText(name);
    delete[] name_;
    name_ = copy;
}

QnRectT<int> QnKPX::GetImageRect() { return GetImageRect(currentVersion_); }

QnRectT<int> QnKPX::GetImageRect(int32_t version) {
    QnRectT<int> area(activeArea_.left, activeArea_.top, activeArea_.right, activeArea_.bottom);
    if (!IsVersionIndex(version)) return area;
    const QnUserParameter settings(*versions_[static_cast<size_t>(version)]);
    if (settings.CropEnable != 1) return area;
    QnRectT<int> crop(settings.CropRect.left, settings.CropRect.top, settings.CropRect.right,
                      settings.CropRect.bottom);
    return ToSensorRect(crop);
}

QnRectT<int> QnKPX::ToSensorRect(QnRectT<int>& rect) {
    rect.left += activeArea_.left;
    rect.right += activeArea_.left;
    rect.top += activeArea_.top;
    rect.bottom += activeArea_.top;
    return rect;
}

QnRectT<int> QnKPX::FromSensorRect(QnRectT<int>& rect) {
    rect.left -= activeArea_.left;
    rect.right -= activeArea_.left;
    rect.top -= activeArea_.top;
    rect.bottom -= activeArea_.top;
    return rect;
}

QnSizeT<int> QnKPX::GetRoughSize() { return GetRoughSizeOfRect(activeArea_); }

QnSizeT<int> QnKPX::GetRoughSizeOfRect(const QnRectT<int>& rect) {
    return {rect.Width() / 8, rect.Height() / 8};
}

QnSizeT<int> QnKPX::GetRoughSizeOfCurrentVersion() { return GetRoughSizeOfVersion(currentVersion_); }

QnSizeT<int> QnKPX::GetRoughSizeOfVersion(int32_t) { return GetRoughSize(); }

QnSizeT<int> QnKPX::GetHalfSizeOfCurrentVersion() { return GetHalfSizeOfVersion(currentVersion_); }

QnSizeT<int> QnKPX::GetHalfSizeOfVersion(int32_t) {
    return {activeArea_.Width() / 2, activeArea_.Height() / 2};
}

bool QnKPX::HasStyle(color_mode style) {
    if (style == kQnStyleAsShot) {
        switch (formatCode_) {
            case kQnFormatKPX30:
                return modelId_ >= 258 && modelId_ <= 261;
            case kQnFormatKPX31: case kQnFormatKPX32:
            case 0x3230: case 0x3231: case 0x3232: case 0x3233:
                return modelId_ >= 3 && modelId_ != 256;
            default:
                return false;
        }
    }
    for (int32_t i = 0; i < styleCount_; ++i)
        if (styles_[i] != nullptr && styles_[i]->styleId == style) return true;
    return false;
}

Property* QnKPX::GetProperty(color_mode style) {
    if (style == kQnStyleAsShot)
        return modelId_ >= 3 && modelId_ != 256 ? cameraRecord_ : nullptr;
    for (int32_t i = 0; i < styleCount_; ++i)
        if (styles_[i] != nullptr && styles_[i]->styleId == style) return styles_[i];
    return nullptr;
}

Property* QnKPX::GetStyleRecord(int32_t index) {
    return index >= 0 && index < styleCount_ ? styles_[index] : nullptr;
}

int32_t QnKPX::SetCurrentVersion(int32_t version) {
    const int32_t previous = currentVersion_;
    if (IsVersionIndex(version)) currentVersion_ = version;
    return previous;
}

QnUserParameter* QnKPX::GetVersion(int32_t version) {
    return IsVersionIndex(version) ? versions_[static_cast<size_t>(version)] : nullptr;
}

error QnKPX::AddVersion(const QnUserParameter* parameter) {
    if (parameter == nullptr) return kQnErrBadArgument;
    // A file holds no more versions than the reader takes back: one more would be written and
    // then lost, with every other version of the file, the next time the file is opened.
    if (versions_.size() >= KPXParser::kMaxStoredVersions) return kQnErrBadArgument;
    std::unique_ptr<QnUserParameter> added(new QnUserParameter());
    *added = *parameter;
    if (!versions_.empty()) {
        const int32_t first = versions_.front()->DistortionCorrection;
        const int32_t own = added->DistortionCorrection;
        if (first == 0 || first == -1 || own == 0 || own == -1) added->DistortionCorrection = first;
    }
    versions_.push_back(added.get());
    added.release();
    return kQnOk;
}

error QnKPX::RemoveVersion(int32_t version) {
    if (!IsVersionIndex(version)) return kQnOk;
    delete versions_[static_cast<size_t>(version)];
    versions_.erase(versions_.begin() + version);
    if (currentVersion_ >= version && currentVersion_ > 0) --currentVersion_;
    return kQnOk;
}

// Whether the strip lies inside the stream, so that no buffer is allocated for bytes the file
// does not have.
bool QnKPX::StripFits(FILE* stream) {
    if (std::fseek(stream, 0, SEEK_END) != 0) return false;
    const long size = std::ftell(stream);
    return size >= 0 && uint64_t{stripOffset_} + stripByteCount_ <= static_cast<uint64_t>(size);
}

error QnKPX::ReadStrip(FILE* stream, uint8_t* buffer, error readFailure) {
    if (std::fseek(stream, static_cast<long>(stripOffset_), SEEK_SET) != 0) return readFailure;
    if (stripByteCount_ == 0) return kQnOk;
    // A large strip goes into fresh memory, whose pages are cleared as they are first written:
    // work one thread alone does while the other processors wait for the develop. It is read
    // in parts at once, the stream left after it as one read leaves it.
    const int fd = ::fileno(stream);
    const int32_t parts = stripByteCount_ >= kParallelReadBytes && fd >= 0 ? QnParallelParts() : 1;
    if (parts > 1) {
        std::atomic<bool> read{true};
        QnRunParts(parts, [&](int32_t part) {
            int64_t first = 0, end = 0;
            QnPartRange(static_cast<int64_t>(stripByteCount_), parts, part, &first, &end);
            while (first < end && read.load()) {
                const ssize_t n = ::pread(fd, buffer + first, static_cast<size_t>(end - first),
                                          static_cast<off_t>(stripOffset_ + static_cast<uint64_t>(first)));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) read.store(false);
                else first += n;
            }
        });
        const uint64_t after = uint64_t{stripOffset_} + stripByteCount_;
        if (!read.load() || std::fseek(stream, static_cast<long>(after), SEEK_SET) != 0) return readFailure;
        return kQnOk;
    }
    if (std::fread(buffer, 1, stripByteCount_, stream) != stripByteCount_) return readFailure;
    return kQnOk;
}

error QnKPX::Load16Bit(FILE* stream) {
    if (static_cast<uint64_t>(plane_.length) < stripByteCount_) return kQnErrFormat;
    if (plane_.buffer == nullptr) return kQnErrNoMemory;
    const error e = ReadStrip(stream, plane_.buffer, kQnErrFormat);
    if (e != kQnOk) return e;
    const uint64_t fileRow = 2 * static_cast<uint64_t>(plane_.width);
    const uint64_t stride = static_cast<uint64_t>(plane_.stride);
    if (fileRow != stride && fileRow != 0) {
        // The file's rows are packed; the plane's are padded. Move them into place from the last
        // one back, so that no row is overwritten before it has moved.
        const uint64_t n = stripByteCount_;
        for (int64_t r = plane_.height - 1; r >= 0; --r) {
            const uint64_t from = static_cast<uint64_t>(r) * fileRow;
            uint8_t* to = plane_.buffer + static_cast<uint64_t>(r) * stride;
            const uint64_t have = from < n ? (n - from < fileRow ? n - from : fileRow) : 0;
            if (have != 0 && r != 0) std::memmove(to, plane_.buffer + from, have);
            std::memset(to + have, 0, stride - have);
        }
    }
    if (rawByteOrder_ != kQnRawLittleEndian) {
        for (int32_t y = 0; y < plane_.height; ++y) {
            uint16_t* row = plane_.Row(y);
            for (int32_t x = 0; x < plane_.width; ++x)
                row[x] = static_cast<uint16_t>((row[x] >> 8) | (row[x] << 8));
        }
    }
    return kQnOk;
}

error QnKPX::Load12Bit(FILE* stream) {
    if (!StripFits(stream)) return kQnErrFormat;
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[stripByteCount_ ? stripByteCount_ : 1]);
    if (data == nullptr) return kQnErrNoMemory;
    const error e = ReadStrip(stream, data.get(), kQnErrFormat);
    if (e != kQnOk) return e;
    return QnUnpack12BitSamples(data.get(), stripByteCount_, &plane_);
}

error QnKPX::LoadCompressed(FILE* stream) {
    if (static_cast<uint64_t>(plane_.width) * static_cast<uint64_t>(plane_.height) != stripByteCount_)
        return kQnErrFormat;
    if (!StripFits(stream)) return kQnErrMissingObject;
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[stripByteCount_ ? stripByteCount_ : 1]);
    if (data == nullptr) return kQnErrNoMemory;
    const error e = ReadStrip(stream, data.get(), kQnErrMissingObject);
    if (e != kQnOk) return e;
    return QnDecodeCompressedSamples(data.get(), stripByteCount_, curve_, &plane_);
}

error QnKPX::LoadCodedDifferences(FILE* stream) {
    int32_t halfHeight = 0, doubleColumns = 0;
    if (!QnCodedDifferenceGeometry(modelId_, &halfHeight, &doubleColumns)) return kQnErrFormat;
    if (!StripFits(stream)) return kQnErrFormat;
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[stripByteCount_ ? stripByteCount_ : 1]);
    if (data == nullptr) return kQnErrNoMemory;
    const error e = ReadStrip(stream, data.get(), kQnErrFormat);
    if (e != kQnOk) return e;
    return QnDecodeCodedDifferences(data.get(), stripByteCount_, halfHeight, doubleColumns / 2,
                                    &plane_);
}

// Whether the strip can fill a plane of the declared size, decided before the plane is
// allocated: the width and height come from the file, and a tiny file must not make the engine
// take a plane of gigabytes only to find that the samples are not there. Each reader needs a
// strip of a known least size for the plane (the coded differences at least one bit per value
// of their fixed geometry, whose plane is never larger than that geometry), and the strip must
// lie inside the file; so the plane stays in proportion to the file's size.
error QnKPX::CheckStripFillsPlane(FILE* stream) {
    const uint64_t w = width_ > 0 ? static_cast<uint64_t>(width_) : 0;
    const uint64_t h = height_ > 0 ? static_cast<uint64_t>(height_) : 0;
    const uint64_t count = stripByteCount_;
    switch (rawType_) {
        case kQnRawType16Bit:
            if (count < w * h * 2 || !StripFits(stream)) return kQnErrFormat;
            return kQnOk;
        case kQnRawType12BitPacked: {
            const uint64_t rowBytes = 3 * (w / 2) + (w % 2 ? 2 : 0);
            const uint64_t needed = h == 0 ? 0 : 3 * w * (h - 1) / 2 + rowBytes;
            if (count < needed || !StripFits(stream)) return kQnErrFormat;
            return kQnOk;
        }
        case kQnRawTypeCompressedBlocks:
            if (w * h != count) return kQnErrFormat;
            if (!StripFits(stream)) return kQnErrMissingObject;
            return kQnOk;
        case kQnRawTypeCodedDifferences: {
            int32_t halfHeight = 0, doubleColumns = 0;
            if (!QnCodedDifferenceGeometry(modelId_, &halfHeight, &doubleColumns)) return kQnErrFormat;
            const uint64_t columns = static_cast<uint64_t>(doubleColumns / 2);
            const uint64_t values = columns * 2 * static_cast<uint64_t>(halfHeight);
            if (w > columns || h > 2 * static_cast<uint64_t>(halfHeight)) return kQnErrFormat;
            if (count * 8 < values || !StripFits(stream)) return kQnErrFormat;
            return kQnOk;
        }
        default:
            return kQnErrFormat;
    }
}

error QnKPX::Load(FILE* stream) {
    FILE* source = convertedStream_ != nullptr ? convertedStream_ : stream;
    if (source == nullptr) {
        plane_.Release();
        return kQnErrQuality;
    }
    error e = CheckStripFillsPlane(source);
    if (e == kQnOk) e = plane_.Allocate(width_, height_);
    if (e != kQnOk) {
        plane_.Release();
        return e;
    }
    try {
        switch (rawType_) {
            case kQnRawType16Bit: e = Load16Bit(source); break;
            case kQnRawType12BitPacked: e = Load12Bit(source); break;
            case kQnRawTypeCompressedBlocks: e = LoadCompressed(source); break;
            case kQnRawTypeCodedDifferences: e = LoadCodedDifferences(source); break;
            default: e = kQnErrFormat; break;
        }
    } catch (const std::bad_alloc&) {
        e = kQnErrNoMemory;
    }
    if (e != kQnOk) {
        plane_.Release();
        return e;
    }
    ReleaseConverted();
    return kQnOk;
}

}  // namespace vexo_quenor
