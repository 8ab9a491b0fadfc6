/*
 * Holds one set of development settings in a block it owns, with a name, colour-mode entries and
 * as-shot HVK values beside it, and converts the set to and from its XML dictionary. Save and Load
 * share the key tables below, so a setting has one name in both directions. Load writes into the
 * block while it reads and brings everything into range at the end, even when it then reports
 * failure; the name is taken only on success. Save, Load and the plain accessors take no lock
 * themselves, while other methods hold the set's lock for the length of the call.
 */
#include "document/parameters/XpDevelopmentParameters.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "document/parameters/BfDevelopmentRanges.h"

using vexo_quenor::QnCurvePoint;
using vexo_quenor::QnToneCurve;
using vexo_quenor::QnUserParameter;

namespace {

using P = QnUserParameter;

// Equal to the default of ColorModeByNum in the range table, so a new set and a loaded look that
// is out of range end at the same style.
constexpr int32_t kStandardLook = 2;

// Ties an XML key to its block field, so that one table drives both writing and reading.
struct XmlKey {
    const char* name;
    int32_t P::*member;
};

// "Adjuster" keys in the order they are written and read. The chain of
// required keys breaks at the first that cannot be read; the keys after a
// break are still assigned (see Load).
constexpr XmlKey kColorModeKey = {"ColorModeByNum", &P::ColorModeByNum};
// Written by Save but not read back: Load sets the field to 0.
constexpr XmlKey kEffectModeKey = {"EffectMode", &P::EffectMode};
constexpr XmlKey kWhiteBalanceKey = {"WhiteBalanceMode", &P::WhiteBalanceMode};
// Keys 4 to 21: read into the shared buffer, carried forward after a break.
constexpr XmlKey kChainKeys[] = {
    {"ColorTemperature", &P::ColorTemperature},
    {"TemperatureAdjust", &P::TemperatureAdjust},
    {"ColorRendering", &P::ColorRendering},
    {"Saturation", &P::Saturation},
    {"Contrast", &P::Contrast},
    {"Exposure", &P::Exposure},
    {"Hue", &P::Hue},
    {"ApConGain", &P::ApConGain},
    {"OverShoot", &P::OverShoot},
    {"UnderShoot", &P::UnderShoot},
    {"Threshold", &P::Threshold},
    {"enableNR", &P::enableNR},
    {"nrGain", &P::nrGain},
    {"nrEdge", &P::nrEdge},
    {"nrChroma", &P::nrChroma},
    {"enableHVK", &P::enableHVK},
    {"HVKAnkle", &P::HVKAnkle},
    {"HVKShoulder", &P::HVKShoulder},
};
// Kept out of kChainKeys because it is optional when read: a file without it does not break the
// chain.
constexpr XmlKey kShadowDetailKey = {"HVKShadowDetail", &P::HVKShadowDetail};
constexpr XmlKey kHueTurnKey = {"FlagHueTurnBlock", &P::FlagHueTurnBlock};
// Optional in both directions: Save writes it only for 1 or 2, and Load takes only those two.
constexpr XmlKey kDistortionKey = {"DistortionCorrection", &P::DistortionCorrection};
constexpr XmlKey kGrayPointKeys[] = {
    {"GrayPointX0", &P::GrayPointX0},
    {"GrayPointY0", &P::GrayPointY0},
    {"GrayPointX1", &P::GrayPointX1},
    {"GrayPointY1", &P::GrayPointY1},
};

// In the order of CurveOf's cases; if the two differed, a curve would be saved under another
// channel's key.
constexpr const char* kCurveSuffixes[4] = {"R", "G", "B", "Y"};

bool IsDistortionSetting(int32_t v) {
    return v == 1 || v == 2;
}

// Noise-reduction amounts are stored as even numbers; an odd value read from
// a file moves one step toward 0.
bool IsNrAmount(int32_t P::*member) {
    return member == &P::nrGain || member == &P::nrEdge || member == &P::nrChroma;
}
// 7 becomes 6, -7 becomes -6 and 1 becomes 0. The remainder of a negative odd number is -1 in C++,
// hence the test against 0 and not 1.
int32_t EvenTowardZero(int32_t v) {
    if (v % 2 == 0) return v;
    return v > 0 ? v - 1 : v + 1;
}

// Adds a dictionary under the parent and answers it; null when either is
// missing or the name is taken.
XpIniElement* AddDict(XpIniElement* parent, const XpStringT<char>& name) {
    if (!parent || parent->Add(name, kXpIniTypeDict, 0) != kXpIniOK) return nullptr;
    XpIniElement* child = parent->Get(name);
    return child && child->GetType() == kXpIniTypeDict ? child : nullptr;
}

// A missing parent gives null, so Load can look for "Adjuster" under a root that may not exist and
// check both afterwards.
XpIniElement* FindDict(const XpIniElement* parent, const XpStringT<char>& name) {
    XpIniElement* child = parent ? parent->Get(name) : nullptr;
    return child && child->GetType() == kXpIniTypeDict ? child : nullptr;
}

XpStringT<char> CurveKey(int index) {
    XpStringT<char> key;
    key.Format("ToneCurve_%s", kCurveSuffixes[index]);
    return key;
}

// Answers a pointer into the block, valid only as long as the block lives; an index outside 0 to 3
// gives null.
QnToneCurve* CurveOf(QnUserParameter* block, int index) {
    switch (index) {
        case 0:
            return &block->ToneCurve_R;
        case 1:
            return &block->ToneCurve_G;
        case 2:
            return &block->ToneCurve_B;
        case 3:
            return &block->ToneCurve_Y;
        default:
            return nullptr;
    }
}

// Makes the curve hold the points read, in x order whatever order the file
// gave them in (the first and the last in x become the curve's ends, an x
// met twice is moved a little toward its neighbour). Points without any x
// extent make no curve: false, and the curve is left as it was.
bool RebuildCurve(QnToneCurve* curve, const std::vector<QnCurvePoint>& points) {
    // Limiting comes before sorting: it turns NaN into 0, and a NaN would leave the sort without a
    // valid order. It can also make x values equal, as -0.2 and 0 both become 0.
    std::vector<QnCurvePoint> read;
    read.reserve(points.size());
    for (const QnCurvePoint& p : points)
        read.push_back({BfClampCurveCoordinate(p.x), BfClampCurveCoordinate(p.y)});
    // Stable, so points with the same x keep the order the file gave them.
    std::stable_sort(read.begin(), read.end(),
                     [](const QnCurvePoint& a, const QnCurvePoint& b) { return a.x < b.x; });
    // The size is tested first because front and back need an element. Points at x 1.5 and 2 both
    // become 1 and are refused here.
    if (read.size() < 2 || !(read.front().x < read.back().x)) return false;
    // The ends go in first and the inner points are inserted between them. For x values 0.5, 0, 1
    // the list starts as 0 and 1, and the loop adds only 0.5; with two points the loop does
    // nothing.
    std::vector<QnCurvePoint> sorted = {read.front(), read.back()};
    for (size_t i = 1; i + 1 < read.size(); ++i)
        QnToneCurve::InsertPoint(sorted, read[i].x, read[i].y);
    curve->SetPoints(std::move(sorted));
    return true;
}

bool SameCurve(const QnToneCurve& a, const QnToneCurve& b) {
    return a.GetPoints() == b.GetPoints();
}

// Version name and date count as settings here, so two sets that differ only in the date are not
// the same. Curves are compared by their control points alone.
bool SameBlock(const QnUserParameter& a, const QnUserParameter& b) {
    for (const vexo_quenor::QnUserParameterField& field : QnUserParameter::IntegerFields())
        if (a.*field.member != b.*field.member) return false;
    int32_t ar = 0, ac = 0, ap = 0, br = 0, bc = 0, bp = 0;
    a.PeripheralIllumination.Get(&ar, &ac, &ap);
    b.PeripheralIllumination.Get(&br, &bc, &bp);
    return ar == br && ac == bc && ap == bp && a.CropRect.left == b.CropRect.left &&
           a.CropRect.top == b.CropRect.top && a.CropRect.right == b.CropRect.right &&
           a.CropRect.bottom == b.CropRect.bottom &&
           std::strncmp(a.VersionName, b.VersionName, sizeof a.VersionName) == 0 &&
           std::strncmp(a.VersionDate, b.VersionDate, sizeof a.VersionDate) == 0 &&
           SameCurve(a.ToneCurve_R, b.ToneCurve_R) && SameCurve(a.ToneCurve_G, b.ToneCurve_G) &&
           SameCurve(a.ToneCurve_B, b.ToneCurve_B) && SameCurve(a.ToneCurve_Y, b.ToneCurve_Y);
}

}  // namespace

XpDevelopmentParameters::XpDevelopmentParameters() : m_block(std::make_unique<QnUserParameter>()) {
    m_block->ColorModeByNum = kStandardLook;
}

// The members start at their defaults, so m_block is still null and the assignment makes this
// set's own block; the two sets never share one.
XpDevelopmentParameters::XpDevelopmentParameters(const XpDevelopmentParameters& other)
    : XpSerialize() {
    *this = other;
}

XpDevelopmentParameters& XpDevelopmentParameters::operator=(const XpDevelopmentParameters& other) {
    if (this == &other) return *this;
    // Only the target is locked. A caller whose source may change meanwhile has to hold the
    // source's lock, as Clone does.
    XpSingleLock lock(&m_lock);
    m_name = other.m_name;
    // An existing block is overwritten in place and not replaced, so pointers handed out earlier
    // still point at this set's block.
    if (!m_block) m_block = std::make_unique<QnUserParameter>();
    if (other.m_block) {
        // The block's assignment carries the curves and the shading correction.
        *m_block = *other.m_block;
    } else {
        *m_block = QnUserParameter();
        m_block->ColorModeByNum = kStandardLook;
    }
    m_colorModeData = other.m_colorModeData;
    m_asShotHvkMode = other.m_asShotHvkMode;
    m_asShotHvkLevel = other.m_asShotHvkLevel;
    m_asShotHvkShoulder = other.m_asShotHvkShoulder;
    m_asShotHvkShadowDetail = other.m_asShotHvkShadowDetail;
    return *this;
}

XpDevelopmentParameters::~XpDevelopmentParameters() = default;

void XpDevelopmentParameters::SetUserParameter(const QnUserParameter& block, int32_t hvkMode,
                                               int32_t hvkLevel, int32_t hvkShoulder,
                                               int32_t hvkShadowDetail) {
    XpSingleLock lock(&m_lock);
    if (!m_block) m_block = std::make_unique<QnUserParameter>();
    *m_block = block;
    // The as-shot values are kept outside the block, so later edits of the block do not touch them
    // and GetAsShotHvk can still answer them.
    m_asShotHvkMode = hvkMode;
    m_asShotHvkLevel = hvkLevel;
    m_asShotHvkShoulder = hvkShoulder;
    m_asShotHvkShadowDetail = hvkShadowDetail;
}

// Narrower than assignment: only the block is taken over, while the name, the colour-mode entries
// and the as-shot values stay this set's own.
void XpDevelopmentParameters::CopyFrom(const XpDevelopmentParameters& other) {
    if (this == &other || !other.m_block) return;
    XpSingleLock lock(&m_lock);
    if (!m_block) m_block = std::make_unique<QnUserParameter>();
    // Has to be read before the block is overwritten. Own 1 and theirs 2 gives 2; own 1 and theirs
    // 0 stays 1; own 0 and theirs 2 stays 0.
    const int32_t ownDistortion = m_block->DistortionCorrection;
    const int32_t theirDistortion = other.m_block->DistortionCorrection;
    *m_block = *other.m_block;
    // A value outside 1 and 2 on either side is neither taken over nor replaced.
    m_block->DistortionCorrection =
        IsDistortionSetting(ownDistortion) && IsDistortionSetting(theirDistortion) ? theirDistortion
                                                                                   : ownDistortion;
}

// The lock covers only the fetching of the pointer, not what the caller then does with the block.
// The set keeps ownership.
QnUserParameter* XpDevelopmentParameters::GetUserParameterLocked() const {
    XpSingleLock lock(&m_lock);
    return m_block.get();
}

int32_t XpDevelopmentParameters::GetColorMode() const {
    if (!m_block) return 0;
    const int32_t mode = m_block->ColorModeByNum;
    // SetColorMode stores its index unchecked, so the limit is applied on reading. A stored 31
    // reads as 0 here, whereas Load would turn it into 2.
    return mode >= -1 && mode <= 30 ? mode : 0;
}

void XpDevelopmentParameters::SetColorMode(int32_t index) {
    if (m_block) m_block->ColorModeByNum = index;
}

void XpDevelopmentParameters::SetColorModeLocked(int32_t index) {
    XpSingleLock lock(&m_lock);
    SetColorMode(index);
}

// Duplicates are not looked for: of an index added twice, GetColorModeData answers the first value
// and GetColorModeList lists it twice.
void XpDevelopmentParameters::AddColorModeData(int32_t index, int32_t value) {
    XpSingleLock lock(&m_lock);
    m_colorModeData.push_back({index, value});
}

int32_t XpDevelopmentParameters::GetColorModeData(int32_t index) const {
    XpSingleLock lock(&m_lock);
    for (const ColorModeData& entry : m_colorModeData)
        if (entry.index == index) return entry.value;
    // Stands for an unknown index; a stored value of -1 looks the same to the caller.
    return -1;
}

std::vector<vexo_quenor::color_mode> XpDevelopmentParameters::GetColorModeList() const {
    XpSingleLock lock(&m_lock);
    std::vector<vexo_quenor::color_mode> list;
    list.reserve(m_colorModeData.size());
    for (const ColorModeData& entry : m_colorModeData) list.push_back(entry.index);
    return list;
}

// The curve belongs to the block and the lock ends with the call, so the caller works on it
// unlocked. Null without a block or for an index outside 0 to 3.
QnToneCurve* XpDevelopmentParameters::GetToneCurve(int index) const {
    XpSingleLock lock(&m_lock);
    return m_block ? CurveOf(m_block.get(), index) : nullptr;
}

void XpDevelopmentParameters::SetToneCurve(int index, const QnToneCurve& curve) {
    XpSingleLock lock(&m_lock);
    // An unknown index or a missing block leaves everything as it was, without a report.
    QnToneCurve* target = m_block ? CurveOf(m_block.get(), index) : nullptr;
    if (target) *target = curve;
}

void XpDevelopmentParameters::SetShadingCorrection(int32_t radius, int32_t central,
                                                   int32_t peripheral) {
    if (m_block) m_block->PeripheralIllumination.Set(radius, central, peripheral);
}

void XpDevelopmentParameters::GetShadingCorrection(int32_t* radius, int32_t* central,
                                                   int32_t* peripheral) const {
    // Without a block the outputs are not written, so the caller should give them values
    // beforehand.
    if (m_block) m_block->PeripheralIllumination.Get(radius, central, peripheral);
}

int32_t XpDevelopmentParameters::GetDistortionCorrection() const {
    // 0 is neither of the two choices, so a set without a block reads as one where nothing was
    // chosen.
    return m_block ? m_block->DistortionCorrection : 0;
}

int32_t XpDevelopmentParameters::GetAberrationCorrection() const {
    return m_block ? m_block->AberrationCorrection : 0;
}

void XpDevelopmentParameters::GetAsShotHvk(int32_t* mode, int32_t* level, int32_t* shoulder,
                                           int32_t* shadowDetail) const {
    XpSingleLock lock(&m_lock);
    if (mode) *mode = m_asShotHvkMode;
    if (level) *level = m_asShotHvkLevel;
    if (shoulder) *shoulder = m_asShotHvkShoulder;
    if (shadowDetail) *shadowDetail = m_asShotHvkShadowDetail;
}

bool XpDevelopmentParameters::HasSameSettings(const XpDevelopmentParameters& other) const {
    XpSingleLock lock(&m_lock);
    // Two sets without a block count as the same, one with and one without as different.
    if (!m_block || !other.m_block) return !m_block && !other.m_block;
    return SameBlock(*m_block, *other.m_block);
}

bool XpDevelopmentParameters::operator==(const XpDevelopmentParameters& other) const {
    XpSingleLock lock(&m_lock);
    // HasSameSettings takes the same lock again, so it must be a lock that one thread can take
    // twice.
    return m_name == other.m_name && HasSameSettings(other) &&
           m_colorModeData == other.m_colorModeData && m_asShotHvkMode == other.m_asShotHvkMode &&
           m_asShotHvkLevel == other.m_asShotHvkLevel &&
           m_asShotHvkShoulder == other.m_asShotHvkShoulder &&
           m_asShotHvkShadowDetail == other.m_asShotHvkShadowDetail;
}

// ---------------------------------------------------------------------------
// The XML form

bool XpDevelopmentParameters::WriteToneCurve(XpIniElement* parent, const QnToneCurve& curve) {
    XpIniElement* dict = AddDict(parent, "ToneCurve");
    const int count = curve.GetPointCount();
    // The count comes first because ReadToneCurve relies on it: two points give ControlPointCount
    // 2, then ControlPoint0 and ControlPoint1.
    if (!WriteInt(dict, "ControlPointCount", count)) return false;
    for (int i = 0; i < count; ++i) {
        const QnCurvePoint p = curve.GetPoint(i);
        XpStringT<char> key;
        key.Format("ControlPoint%d", i);
        if (!WritePoint(dict, key, XpPointTemplate<double>(p.x, p.y))) return false;
    }
    return true;
}

bool XpDevelopmentParameters::ReadToneCurve(const XpIniElement* element,
                                            std::vector<QnCurvePoint>* points) {
    // Load passes one vector for all four curves, so the points of the curve before must go.
    points->clear();
    const XpIniElement* dict = element ? element->Get("ToneCurve") : nullptr;
    int32_t count = 0;
    // A missing or zero count is no error: the answer is true with no points, and Load then leaves
    // the curve unchanged.
    if (!ReadInt(dict, "ControlPointCount", &count) || count <= 0) return true;
    // A count above what any curve of this program can hold comes from a
    // damaged or hostile file; the curve is refused whole rather than cut short.
    if (count > kBfMaxToneCurvePoints) return false;
    // Only the points there are: a count larger than the entries present
    // must not add a made-up point.
    for (int32_t i = 0; i < count; ++i) {
        XpStringT<char> key;
        key.Format("ControlPoint%d", i);
        // Reading ends at the first gap: a count of 5 with only ControlPoint0 to ControlPoint2
        // present gives three points.
        const XpIniElement* pointDict = dict->Get(key);
        XpPointTemplate<double> point;
        if (!pointDict || pointDict->GetType() != kXpIniTypeDict ||
            !ReadReal(pointDict, "X", &point.x) || !ReadReal(pointDict, "Y", &point.y))
            break;
        points->push_back({point.x, point.y});
    }
    return true;
}

// The first write that fails stops the ones after it through ok, and what was already added stays
// under the parent. The caller must therefore drop the dictionary on a nonzero status.
int32_t XpDevelopmentParameters::Save(XpIniElement* parent) {
    if (!m_block) return kBfDevelopmentParametersInvalid;
    const QnUserParameter& block = *m_block;

    XpIniElement* root = AddDict(parent, "DevelopmentParameters");
    bool ok = WriteString(root, "Name", m_name);
    XpIniElement* adjuster = AddDict(root, "Adjuster");

    if (ok) {
        const XmlKey head[] = {kColorModeKey, kEffectModeKey, kWhiteBalanceKey};
        for (const XmlKey& key : head) ok = ok && WriteInt(adjuster, key.name, block.*key.member);
        for (const XmlKey& key : kChainKeys)
            ok = ok && WriteInt(adjuster, key.name, block.*key.member);
        for (const XmlKey& key : {kShadowDetailKey, kHueTurnKey})
            ok = ok && WriteInt(adjuster, key.name, block.*key.member);
    }
    // Only an actual choice (1 off, 2 on) is written.
    if (IsDistortionSetting(block.DistortionCorrection))
        ok = ok && WriteInt(adjuster, kDistortionKey.name, block.DistortionCorrection);
    for (const XmlKey& key : kGrayPointKeys)
        ok = ok && WriteInt(adjuster, key.name, block.*key.member);

    // All four curves are written, because Load refuses a file in which one of their dictionaries
    // is missing.
    for (int i = 0; i < 4 && ok; ++i) {
        XpIniElement* curveDict = AddDict(root, CurveKey(i));
        ok = curveDict && WriteToneCurve(curveDict, *CurveOf(m_block.get(), i));
    }

    XpIniElement* shading = AddDict(root, "PeripheralIllumination");
    if (!ok) return kBfDevelopmentParametersInvalid;
    int32_t radius = 0, central = 0, peripheral = 0;
    block.PeripheralIllumination.Get(&radius, &central, &peripheral);
    ok = WriteInt(shading, "CentralRadius", radius) &&
         WriteInt(shading, "CentralStrength", central) &&
         WriteInt(shading, "PeripheralStrength", peripheral);
    return ok ? 0 : kBfDevelopmentParametersInvalid;
}

int32_t XpDevelopmentParameters::Load(XpIniElement* dictionary) {
    XpIniElement* root = FindDict(dictionary, "DevelopmentParameters");
    XpIniElement* adjuster = FindDict(root, "Adjuster");
    // The last exit that leaves the block untouched; from here on values go straight into it.
    if (!root || !adjuster || !m_block) return kBfDevelopmentParametersInvalid;
    QnUserParameter& block = *m_block;

    XpStringT<char> name;
    // While this stays true the required keys are read; once it is false no further required key
    // is tried and the load ends as a failure.
    bool intact = ReadString(root, "Name", &name);

    int32_t a = 0;
    // When this or the name cannot be read, a is still 0, and that goes into the block.
    if (intact) intact = ReadInt(adjuster, kColorModeKey.name, &a);
    block.ColorModeByNum = a;
    block.EffectMode = 0;

    int32_t b = 0;
    if (intact) intact = ReadInt(adjuster, kWhiteBalanceKey.name, &b);
    block.WhiteBalanceMode = b;

    // After the first key that cannot be read, this field and every later one
    // of the group receive what the shared buffer holds: the last value read.
    int32_t c = 0;
    // If Saturation is 20 and Contrast cannot be read, Contrast and every later field of the group
    // get 20. The range step below then turns enableHVK, which allows 0 to 2, back to 0.
    for (const XmlKey& key : kChainKeys) {
        if (intact) intact = ReadInt(adjuster, key.name, &c);
        // Evened before the range step: 101 becomes 100, and since both ends of the range are
        // even, limiting cannot make an amount odd again.
        block.*key.member = IsNrAmount(key.member) ? EvenTowardZero(c) : c;
    }

    // Without this reset a missing key would leave the HVKShoulder value in the buffer.
    c = 0;
    ReadInt(adjuster, kShadowDetailKey.name, &c);  // optional: missing gives 0
    block.HVKShadowDetail = c;
    // After a break the field gets the shadow detail just read, as the buffer was reset above.
    if (intact) intact = ReadInt(adjuster, kHueTurnKey.name, &c);
    block.FlagHueTurnBlock = c;

    // Reset so that a missing key gives 0, which is no choice, and the block keeps the correction
    // it had.
    c = 0;
    ReadInt(adjuster, kDistortionKey.name, &c);  // optional
    if (IsDistortionSetting(c)) block.DistortionCorrection = c;
    for (const XmlKey& key : kGrayPointKeys) {
        // The buffer still holds the distortion value here, so after a break the corners receive
        // that.
        if (intact) intact = ReadInt(adjuster, key.name, &c);
        block.*key.member = c;
    }

    // After a break in the keys the curves are not read at all, and the block keeps its own.
    if (intact) {
        std::vector<QnCurvePoint> points;
        for (int i = 0; i < 4; ++i) {
            const XpIniElement* curveDict = FindDict(root, CurveKey(i));
            if (!curveDict) {
                intact = false;
                break;
            }
            QnToneCurve* curve = CurveOf(&block, i);
            // A curve refused for its size is dropped alone: the rest of the
            // file still holds.
            if (ReadToneCurve(curveDict, &points) && points.size() >= 2)
                RebuildCurve(curve, points);
            curve->GetTable(QnToneCurve::kTableEntries);
        }
    }

    // These stand when the dictionary is missing, and each one alone when only its key is.
    int32_t radius = 80, central = 0, peripheral = 0;
    if (const XpIniElement* shading = FindDict(root, "PeripheralIllumination")) {
        ReadInt(shading, "CentralRadius", &radius);
        ReadInt(shading, "CentralStrength", &central);
        ReadInt(shading, "PeripheralStrength", &peripheral);
    }
    block.PeripheralIllumination.Set(radius, central, peripheral);

    // Runs for a broken file too, since the block has been changed by then. A ColorTemperature of
    // 12000 becomes 9900, a WhiteBalanceMode of 20 becomes 0.
    BfClampDevelopmentSettings(&block);

    if (!intact) return kBfDevelopmentParametersInvalid;
    // Taken last, so a failed load leaves the set's old name.
    m_name = name;
    return 0;
}

int32_t BfSaveSerializableToFile(XpSerialize* object, const char* path) {
    if (!object || !path) return kBfDevelopmentParametersInvalid;
    XpIniDict* dict = XpIniDict::Create();
    // Nothing written must not read as success.
    if (!dict) return 0x8401;
    // The file is written only after the object has filled the dictionary without error, so a
    // failed Save does not touch the path.
    int32_t status = object->Save(dict);
    if (status == 0) status = dict->Save(path);
    // Reached on success and on failure alike; the dictionary is owned here.
    XpIniDict::Delete(dict);
    return status;
}
