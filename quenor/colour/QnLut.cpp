/*
 * Builds and evaluates two integer look-up grids: a bilinear one over a chroma pair and a
 * trilinear one over luma and two colour differences. An owner allocates a grid, writes its nodes
 * and then looks samples up. For the 3-D grid BuildShaping has to follow Allocate, because
 * Allocate swaps in fresh shaping tables, one of which Apply reads. The 3-D grid also hands out
 * copies of the eight corners of its cells: a Build call just marks a form as wanted, and the
 * first read makes it under a mutex. A failed grid allocation comes back as an error code and
 * leaves the earlier grid in place.
 */
#include "quenor/colour/QnLut.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "quenor/core/QnParallel.h"
#include "quenor/core/QnResourceManager.h"

namespace vexo_quenor {

namespace {

template <typename T>
std::unique_ptr<T[]> TryAllocate(std::size_t count) {
    // Value-initialised, so a fresh array reads zeros.
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

// Refuses a count whose byte size would wrap, so a huge request ends in null rather than in a
// short array. The memory goes back through QnFreeDeleter, not delete[].
template <typename T>
QnZeroedArray<T> TryZeroed(std::size_t count) {
    if (count > SIZE_MAX / sizeof(T)) return nullptr;
    return QnZeroedArray<T>(static_cast<T*>(QnResourceManager::Allocate(count * sizeof(T))));
}

// True when the product fits in size_t. The factors are taken by value, so out may point at a
// variable that is also a factor, as in the chained products of QnLut3D::Allocate.
bool CheckedProduct(std::size_t a, std::size_t b, std::size_t* out) {
    return !__builtin_mul_overflow(a, b, out);
}

// Takes 64 bits because QnLut3D::Apply sums in long long. Saturating matters: a plain cast to 16
// bits would turn 32768 into -32768.
int ClampI16Value(long long v) {
    return static_cast<int>(std::clamp<long long>(v, -32768, 32767));
}

}  // namespace

void QnFreeDeleter::operator()(void* p) const { QnResourceManager::Free(p); }

// ---------------------------------------------------------------- QnLut2D

QnLut2D::~QnLut2D() = default;

// The new array is complete before a member changes, so sizes and nodes agree however the call
// ends. Nodes start with u = v = 0, so the grid sends chroma to zero until SetIdentity or SetNode
// fills it.
error QnLut2D::Allocate(int n, int m) {
    if (n < 1 || m < 1) return kQnErrBadArgument;
    std::size_t count = 0;
    if (!CheckedProduct(static_cast<std::size_t>(n), static_cast<std::size_t>(m), &count) ||
        count > SIZE_MAX / sizeof(QnLut2DNode)) {
        return kQnErrNoMemory;
    }
    auto nodes = TryAllocate<QnLut2DNode>(count);
    if (!nodes) return kQnErrNoMemory;
    for (std::size_t i = 0; i < count; ++i) nodes[i].w = 1024;
    nodes_ = std::move(nodes);
    n_ = n;
    m_ = m;
    return kQnOk;
}

void QnLut2D::SetIdentity() {
    if (!nodes_) return;
    // With 129 nodes the half size is 64 and the step 512: node 0 gets -32768, node 64 gets 0, and
    // node 128 would get 32768, which the min holds to 32767 so that it fits 16 bits.
    const int hn = (n_ - 1) / 2;
    const int hm = (m_ - 1) / 2;
    // A grid too small to have a half size keeps its coordinates at zero.
    const int stepN = hn > 0 ? 32768 / hn : 0;
    const int stepM = hm > 0 ? 32768 / hm : 0;
    for (int i = 0; i < n_; ++i) {
        const int u = std::min(-stepN * (hn - i), 32767);
        for (int j = 0; j < m_; ++j) {
            const int v = std::min(-stepM * (hm - j), 32767);
            QnLut2DNode& node = nodes_[static_cast<std::size_t>(i) * static_cast<std::size_t>(m_) +
                                       static_cast<std::size_t>(j)];
            node.u = static_cast<std::int16_t>(u);
            node.v = static_cast<std::int16_t>(v);
            node.w = 1024;
        }
    }
}

// An index outside the grid reads a node of zeros, so its w is 0 and not the 1024 of a fresh node.
QnLut2DNode QnLut2D::GetNode(int i, int j) const {
    if (!nodes_ || i < 0 || j < 0 || i >= n_ || j >= m_) return {};
    return nodes_[static_cast<std::size_t>(i) * static_cast<std::size_t>(m_) + static_cast<std::size_t>(j)];
}

// Values saturate to 16 bits, and an index outside the grid is ignored.
void QnLut2D::SetNode(int i, int j, int u, int v, int w) {
    if (!nodes_ || i < 0 || j < 0 || i >= n_ || j >= m_) return;
    QnLut2DNode& node =
        nodes_[static_cast<std::size_t>(i) * static_cast<std::size_t>(m_) + static_cast<std::size_t>(j)];
    node.u = static_cast<std::int16_t>(ClampI16Value(u));
    node.v = static_cast<std::int16_t>(ClampI16Value(v));
    node.w = static_cast<std::int16_t>(ClampI16Value(w));
}

// Finds the cell from the high bits of each coordinate and blends its four corners by the low
// nine. A grid with fewer than two nodes on an axis has no cell and yields zeros.
QnLut2DValue QnLut2D::Lookup(int a, int b) const {
    if (!nodes_ || n_ < 2 || m_ < 2) return {};
    a = std::clamp(a, -32768, 32767);
    b = std::clamp(b, -32768, 32767);
    // Cells are 512 codes wide; a grid smaller than 129 x 129 keeps its
    // lookups inside its last cell.
    const int row = std::min((a + 32768) >> 9, n_ - 2);
    const int col = std::min((b + 32768) >> 9, m_ - 2);
    // The mask gives the distance into the cell for negative codes too, since 32768 is a multiple
    // of 512: a = -1 lies in row 63 at fraction 511.
    const int fa = a & 511;
    const int fb = b & 511;
    // The four products add up to 512 * 512, so after the shift by 5 the weights sum to 8192 at
    // most, which the final shift by 13 divides out. With fa = 256 and fb = 0, w00 and w10 are
    // 4096 each, and corners of 0 and 512 give 256.
    const int w00 = ((512 - fb) * (512 - fa)) >> 5;
    const int w10 = ((512 - fb) * fa) >> 5;
    const int w01 = ((512 - fa) * fb) >> 5;
    const int w11 = (fa * fb) >> 5;
    const std::size_t m = static_cast<std::size_t>(m_);
    const QnLut2DNode& n00 = nodes_[static_cast<std::size_t>(row) * m + static_cast<std::size_t>(col)];
    const QnLut2DNode& n10 = nodes_[static_cast<std::size_t>(row + 1) * m + static_cast<std::size_t>(col)];
    const QnLut2DNode& n01 = nodes_[static_cast<std::size_t>(row) * m + static_cast<std::size_t>(col + 1)];
    const QnLut2DNode& n11 = nodes_[static_cast<std::size_t>(row + 1) * m + static_cast<std::size_t>(col + 1)];
    QnLut2DValue out;
    out.u = (w00 * n00.u + w10 * n10.u + w01 * n01.u + w11 * n11.u) >> 13;
    out.v = (w00 * n00.v + w10 * n10.v + w01 * n01.v + w11 * n11.v) >> 13;
    out.w = (w00 * n00.w + w10 * n10.w + w01 * n01.w + w11 * n11.w) >> 13;
    return out;
}

// ---------------------------------------------------------------- QnLut3D

QnLut3D::QnLut3D() = default;

QnLut3D::QnLut3D(std::string name, char code0, char code1) : name_(std::move(name)) {
    codes_[0] = code0;
    codes_[1] = code1;
}

QnLut3D::~QnLut3D() = default;

// Obtains the new arrays before replacing the old ones, so a failure changes nothing. It takes no
// lock, so no other thread may be reading the cubes meanwhile.
error QnLut3D::Allocate(int n1, int n2, int n3) {
    if (n1 < 2 || n2 < 2 || n3 < 2) return kQnErrBadArgument;
    std::size_t nodes = 0;
    std::size_t values = 0;
    std::size_t cubeValues = 0;
    // The cube array is the largest, 24 values per node, so its check covers the node array too,
    // and Cubes can later multiply the same sizes without a check.
    if (!CheckedProduct(static_cast<std::size_t>(n1), static_cast<std::size_t>(n2), &nodes) ||
        !CheckedProduct(nodes, static_cast<std::size_t>(n3), &nodes) || !CheckedProduct(nodes, 3, &values) ||
        !CheckedProduct(nodes, kCubeValues, &cubeValues) || cubeValues > SIZE_MAX / sizeof(std::int16_t)) {
        return kQnErrNoMemory;
    }
    auto newNodes = TryZeroed<std::int16_t>(values);
    auto newSpare = TryZeroed<std::uint8_t>(kSpareBytes);
    auto newCompress = TryZeroed<std::int16_t>(kShapingSize);
    auto newExpand = TryZeroed<std::int16_t>(kShapingSize);
    if (!newNodes || !newSpare || !newCompress || !newExpand) return kQnErrNoMemory;
    nodes_ = std::move(newNodes);
    // Cubes of the old grid have the wrong size and content. Clearing the wanted flags means a
    // Build call is needed again before cubes are filled.
    for (int form = 0; form < 2; ++form) {
        cubes_[form].reset();
        cubesReady_[form].store(false);
        cubesWanted_[form] = false;
    }
    spare_ = std::move(newSpare);
    compress_ = std::move(newCompress);
    expand_ = std::move(newExpand);
    n1_ = n1;
    n2_ = n2;
    n3_ = n3;
    lumaBits_ = 5;
    chromaBits_ = 5;
    // The cell widths do not depend on the grid size: 512 luma codes and 2048 chroma codes. 33
    // nodes therefore span exactly 32 * 512 = 16384 and 32 * 2048 = 65536 codes.
    lumaMask_ = (1 << (14 - lumaBits_)) - 1;
    chromaMask_ = (1 << (16 - chromaBits_)) - 1;
    prepared_ = false;
    return kQnOk;
}

// Keeps tables that are already there, so BuildShaping can run without a grid and can refill the
// tables in place.
error QnLut3D::AllocateShaping() {
    if (compress_ && expand_) return kQnOk;
    auto newCompress = TryZeroed<std::int16_t>(kShapingSize);
    auto newExpand = TryZeroed<std::int16_t>(kShapingSize);
    if (!newCompress || !newExpand) return kQnErrNoMemory;
    compress_ = std::move(newCompress);
    expand_ = std::move(newExpand);
    return kQnOk;
}

namespace {

// The shaping tables of the power every develop's LUTs use, computed once: each develop
// builds several LUTs, and each table is 65,537 pairs of powers.
struct SharedShaping {
    std::vector<std::int16_t> compress, expand;
};

// The static initialiser runs once even when several threads arrive together. A failure is
// remembered as null, and BuildShaping then computes its tables itself. The result is not freed,
// so the pointer stays valid for the life of the process.
const SharedShaping* DefaultShaping() {
    static const SharedShaping* const shared = []() -> const SharedShaping* {
        auto tables = std::unique_ptr<SharedShaping>(new (std::nothrow) SharedShaping);
        QnLut3D lut;
        // Passing false is essential: with true, BuildShaping would call back into this function
        // while its static is still being initialised.
        if (!tables || lut.BuildShaping(QnLut3D::kDefaultShapingPower, false) != kQnOk) return nullptr;
        try {
            tables->compress.assign(lut.CompressTable(), lut.CompressTable() + QnLut3D::kShapingSize);
            tables->expand.assign(lut.ExpandTable(), lut.ExpandTable() + QnLut3D::kShapingSize);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        return tables.release();
    }();
    return shared;
}

}  // namespace

error QnLut3D::BuildShaping(double p) { return BuildShaping(p, true); }

// Compress holds x^(1/p) and expand x^p, both scaled by 32768 and mirrored for negative values. A
// p other than the default, or a missing shared copy, falls through to the computation.
error QnLut3D::BuildShaping(double p, bool shared) {
    if (const error e = AllocateShaping(); e != kQnOk) return e;
    if (shared && p == kDefaultShapingPower) {
        if (const SharedShaping* tables = DefaultShaping()) {
            std::copy(tables->compress.begin(), tables->compress.end(), compress_.get());
            std::copy(tables->expand.begin(), tables->expand.end(), expand_.get());
            return kQnOk;
        }
    }
    // Fills the half from zero upward. For p = 1.5, i = 8192 is x = 0.25 and expands to 0.125 *
    // 32768 = 4096. At i = 32768 the result 32768 is clamped to 32767.
    for (int i = 0; i <= 32768; ++i) {
        const double x = static_cast<double>(i) / 32768.0;
        const double c = std::trunc(std::pow(x, 1.0 / p) * 32768.0);
        const double e = std::trunc(std::pow(x, p) * 32768.0);
        compress_[static_cast<std::size_t>(32768 + i)] =
            static_cast<std::int16_t>(std::clamp(c, -32768.0, 32767.0));
        expand_[static_cast<std::size_t>(32768 + i)] = static_cast<std::int16_t>(std::clamp(e, -32768.0, 32767.0));
    }
    // Mirrors entry +(j + 1) onto -(j + 1), which makes the tables odd-symmetric. The extra last
    // entry, at index 65536, serves as the partner of -32768, which therefore maps to -32767.
    for (int j = 0; j <= 32767; ++j) {
        const auto neg = [](int v) { return static_cast<std::int16_t>(v == -32768 ? 32767 : -v); };
        compress_[static_cast<std::size_t>(32767 - j)] = neg(compress_[static_cast<std::size_t>(32769 + j)]);
        expand_[static_cast<std::size_t>(32767 - j)] = neg(expand_[static_cast<std::size_t>(32769 + j)]);
    }
    return kQnOk;
}

// Clamping first keeps the index within 0..65535.
int QnLut3D::Compress(int value) const {
    if (!compress_) return ClampI16(value);
    return compress_[static_cast<std::size_t>(ClampI16(value) + 32768)];
}

int QnLut3D::Expand(int value) const {
    if (!expand_) return ClampI16(value);
    return expand_[static_cast<std::size_t>(ClampI16(value) + 32768)];
}

QnLutTriplet QnLut3D::GetNode(int i, int j, int k) const {
    if (!nodes_ || i < 0 || j < 0 || k < 0 || i >= n1_ || j >= n2_ || k >= n3_) return {0, 0, 0};
    const std::size_t at = NodeIndex(i, j, k) * 3;
    return {nodes_[at], nodes_[at + 1], nodes_[at + 2]};
}

// Clears prepared_ but leaves cubes that were already made as they are. After changing nodes, call
// the matching Build function again or readers keep getting the old corners.
void QnLut3D::SetNode(int i, int j, int k, int y, int c1, int c2) {
    if (!nodes_ || i < 0 || j < 0 || k < 0 || i >= n1_ || j >= n2_ || k >= n3_) return;
    const std::size_t at = NodeIndex(i, j, k) * 3;
    nodes_[at] = static_cast<std::int16_t>(ClampI16(y));
    nodes_[at + 1] = static_cast<std::int16_t>(ClampI16(c1));
    nodes_[at + 2] = static_cast<std::int16_t>(ClampI16(c2));
    prepared_ = false;
}

namespace {

// Corner offsets (dy, dm, dq) of a cell: dy steps luma, dm the third
// component's index, dq the second's.
struct Corner {
    int dy, dm, dq;
};
// Corner number is 4 * dy + 2 * dq + dm, so the third component steps fastest and luma slowest.
constexpr Corner kInterleavedOrder[8] = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1},
                                         {1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {1, 1, 1}};
// Walks around the luma and second-component face at dm = 0, then repeats the same walk at dm = 1.
constexpr Corner kPlanarOrder[8] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1},
                                    {0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}};

}  // namespace

// Dropping the ready flag makes the next read refill the cubes, so nodes written between this call
// and that read are still picked up.
void QnLut3D::BuildCornerCubes() {
    if (!nodes_) return;
    cubesWanted_[kInterleavedCubes] = true;
    cubesReady_[kInterleavedCubes].store(false);
    prepared_ = true;
}

// Unlike BuildCornerCubes this leaves prepared_ alone, since that flag follows the interleaved
// form.
void QnLut3D::BuildPlanarCubes() {
    if (!nodes_) return;
    cubesWanted_[kPlanarCubes] = true;
    cubesReady_[kPlanarCubes].store(false);
}

// Double-checked creation: the acquire load pairs with the release store below, so a thread that
// sees the flag set also sees the filled cubes. The second check under the lock stops a waiting
// thread from filling them again.
const std::int16_t* QnLut3D::Cubes(CubeForm form) const {
    if (cubesReady_[form].load(std::memory_order_acquire)) return cubes_[form].get();
    std::lock_guard<std::mutex> lock(cubeMutex_);
    if (cubesReady_[form].load(std::memory_order_relaxed)) return cubes_[form].get();
    if (!nodes_) return nullptr;
    // An array kept from an earlier read is reused after a new Build call. If memory runs out the
    // ready flag stays false, so a later read tries again.
    if (!cubes_[form]) {
        const std::size_t cells = static_cast<std::size_t>(n1_) * static_cast<std::size_t>(n2_) *
                                  static_cast<std::size_t>(n3_);
        cubes_[form] = TryZeroed<std::int16_t>(cells * kCubeValues);
        if (!cubes_[form]) return nullptr;
    }
    // A form that was not asked for is still marked ready, with its array left unfilled.
    if (cubesWanted_[form]) FillCubes(form);
    cubesReady_[form].store(true, std::memory_order_release);
    return cubes_[form].get();
}

// Interleaved cubes store three components per corner, while planar cubes store eight lumas, then
// eight second and eight third components. Corner 2 thus has its second component at offset 7 in
// the first form and at 10 in the other. Cubes calls this with cubeMutex_ held.
void QnLut3D::FillCubes(CubeForm form) const {
    std::int16_t* const out = cubes_[form].get();
    if (form == kInterleavedCubes) {
        ForEachCube([this, out](int i, int j, int k) {
            std::int16_t* cube = &out[NodeIndex(i, j, k) * kCubeValues];
            for (int c = 0; c < 8; ++c) {
                const Corner& o = kInterleavedOrder[c];
                const std::size_t at = NodeIndex(i + o.dy, j + o.dq, k + o.dm) * 3;
                cube[3 * c] = nodes_[at];
                cube[3 * c + 1] = nodes_[at + 1];
                cube[3 * c + 2] = nodes_[at + 2];
            }
        });
        return;
    }
    ForEachCube([this, out](int i, int j, int k) {
        std::int16_t* cube = &out[NodeIndex(i, j, k) * kCubeValues];
        for (int c = 0; c < 8; ++c) {
            const Corner& o = kPlanarOrder[c];
            const std::size_t at = NodeIndex(i + o.dy, j + o.dq, k + o.dm) * 3;
            cube[c] = nodes_[at];
            cube[8 + c] = nodes_[at + 1];
            cube[16 + c] = nodes_[at + 2];
        }
    });
}

// Calls body from several threads at once, so body may write just to the cube of its own cell. As
// j is the slowest index in NodeIndex, each part writes a separate stretch of memory.
template <class Body>
void QnLut3D::ForEachCube(Body&& body) const {
    // Each cube is a copy of its corners into memory of its own: the planes of the second
    // index are shared out between threads (the tables are built before any tile can start).
    const int planes = n2_ - 1;
    // Without this return the clamp below could get an upper bound under its lower one.
    if (planes <= 0) return;
    const int32_t parts = std::clamp(QnParallelParts(), 1, planes);
    QnRunParts(parts, [&](int32_t part) {
        int64_t first = 0, end = 0;
        QnPartRange(planes, parts, part, &first, &end);
        for (int j = static_cast<int>(first); j < static_cast<int>(end); ++j)
            for (int k = 0; k + 1 < n3_; ++k)
                for (int i = 0; i + 1 < n1_; ++i) body(i, j, k);
    });
}

// Shapes the two chroma inputs, finds the cell and blends its eight corners. The results are the
// node values as stored; Expand is not applied to them.
void QnLut3D::Apply(std::int16_t* y, std::int16_t* second, std::int16_t* third, std::size_t count) const {
    if (!nodes_ || !compress_ || !y || !second || !third) return;
    const int lumaShift = 14 - lumaBits_;
    const int chromaShift = 16 - chromaBits_;
    const int lumaCell = 1 << lumaShift;
    const int chromaCell = 1 << chromaShift;
    // Luma beyond the grid's last node would leave the table; it is held to
    // the last cell.
    const int maxY = ((n1_ - 1) << lumaShift) - 1;
    for (std::size_t n = 0; n < count; ++n) {
        const int ys = std::clamp<int>(y[n], 0, maxY);
        // Adding 32768 after shaping moves the signed value to 0..65535, so the high bits give the
        // cell and the low bits the fraction.
        const int s = compress_[static_cast<std::size_t>(second[n] + 32768)] + 32768;
        const int t = compress_[static_cast<std::size_t>(third[n] + 32768)] + 32768;
        // The last cell starts at the last node but one; the limit keeps the + 1 corners inside a
        // grid that has fewer nodes than the codes span.
        const int i = std::min(ys >> lumaShift, n1_ - 2);
        const int j = std::min(s >> chromaShift, n2_ - 2);
        const int k = std::min(t >> chromaShift, n3_ - 2);
        const int fy = ys & lumaMask_;
        const int fm = t & chromaMask_;
        const int fq = s & chromaMask_;
        const int gy = lumaCell - fy;
        const int gm = chromaCell - fm;
        const int gq = chromaCell - fq;

        long long sum[3] = {0, 0, 0};
        // The corners straight from the nodes: the interleaved cube of the cell holds the same
        // values in the same order, and is only made when something asks for it.
        for (int c = 0; c < 8; ++c) {
            const Corner& o = kInterleavedOrder[c];
            // The shift by 3 comes before the third factor because 512 * 2048 * 2048 is 2^31 and
            // would overflow int. A sample exactly on a node gives (2^20 >> 3) * 2048 >> 19 = 512,
            // and at the centre of a cell each corner gets 64.
            const int w = ((((o.dy ? fy : gy) * (o.dq ? fq : gq)) >> 3) * (o.dm ? fm : gm)) >> 19;
            const std::int16_t* value = &nodes_[NodeIndex(i + o.dy, j + o.dq, k + o.dm) * 3];
            sum[0] += static_cast<long long>(w) * value[0];
            sum[1] += static_cast<long long>(w) * value[1];
            sum[2] += static_cast<long long>(w) * value[2];
        }
        // The weights sum to at most 512, so the shift by 9 restores the scale, and a sample on a
        // node returns its values exactly.
        y[n] = static_cast<std::int16_t>(ClampI16Value(sum[0] >> 9));
        second[n] = static_cast<std::int16_t>(ClampI16Value(sum[1] >> 9));
        third[n] = static_cast<std::int16_t>(ClampI16Value(sum[2] >> 9));
    }
}

}  // namespace vexo_quenor
