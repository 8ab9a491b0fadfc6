/*
 * Turns a look's calibration record and the user's settings into the gains, curves and LUTs of one
 * raw development. SetHeader must succeed first: it borrows the user parameter and the record,
 * derives the header gains and copies the settings that the table steps read. Build then creates
 * the LUT objects and runs the steps in a fixed order, because the members written by one step are
 * the input of later ones: base curves and tone tables lead to the beginning LUT, which together
 * with the camera LUT leads to the main LUT. Steps report failure by error code, and Build stops
 * at the first one. The LUTs and makers are owned through raw pointers that DeleteLuts releases.
 */
#include "quenor/colour/QnParameter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnCameraLutMaker.h"
#include "quenor/colour/QnLut.h"
#include "quenor/colour/QnMainLutMaker.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/colour/QnToneTables.h"
#include "quenor/colour/QnYcLut.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnParallel.h"
#include "quenor/core/QnParameterView.h"

namespace vexo_quenor {

// Point k stands for input 16 k, so 81 points cover 0 to 1280. From point 66 on the value equals
// the input (16 x 66 = 1056), which lets the table built from it run into the identity without a
// step.
const int16_t kQnBaseGammaPoints[81] = {
    0,    96,   135,  166,  192,  214,  235,  253,  271,  288,  303,  317,  331,  345,
    358,  371,  383,  395,  406,  418,  429,  439,  450,  460,  470,  479,  489,  498,
    507,  516,  525,  534,  542,  551,  559,  566,  571,  576,  579,  582,  586,  591,
    597,  605,  614,  623,  634,  646,  660,  674,  690,  706,  724,  743,  763,  785,
    807,  831,  856,  882,  909,  937,  966,  993,  1017, 1038, 1056, 1072, 1088, 1104,
    1120, 1136, 1152, 1168, 1184, 1200, 1216, 1232, 1248, 1264, 1280};

// Approximately undoes the curve above on the same spacing: that one takes input 16 to 96, and
// this one takes input 96 (point 6) to 15. It too is the identity from point 66 on, so a change to
// one set of points needs a matching change to the other.
const int16_t kQnBaseInverseGammaPoints[81] = {
    0,    0,    1,    3,    7,    11,   15,   21,   28,   35,   45,   54,   64,   75,
    87,   100,  113,  128,  143,  160,  177,  195,  214,  234,  255,  276,  299,  322,
    346,  372,  398,  425,  452,  480,  511,  551,  593,  635,  675,  713,  736,  760,
    779,  796,  812,  827,  841,  854,  867,  879,  890,  901,  912,  923,  933,  943,
    952,  961,  971,  980,  988,  998,  1006, 1016, 1027, 1041, 1056, 1072, 1088, 1104,
    1120, 1136, 1152, 1168, 1184, 1200, 1216, 1232, 1248, 1264, 1280};

namespace {

// A gain of the record in 1/1024 (or another scale); 1.0 when not positive.
float PositiveOrOne(float value) {
    // The comparison is also false for NaN, so that gives 1.0 as well. Gains that pass through
    // here can be multiplied or divided by without a zero check.
    return value > 0.0f ? value : 1.0f;
}

bool PatternIs(const int32_t* p, int32_t a, int32_t b, int32_t c, int32_t d) {
    return p[0] == a && p[1] == b && p[2] == c && p[3] == d;
}

// Entries 4k .. 4k + 3 step from 16 C[k] toward 16 C[k + 1]; from entry 320
// the table is the identity of the 12-bit range (64 e).
void FillBaseCurve(const int16_t* points, int16_t* table) {
    // Each pair of points gives four entries, on a scale 16 times that of the points. With the
    // base gamma points, k = 1 and j = 2 give 16 x 96 + 2 x 4 x (135 - 96) = 1848. The loop reads
    // points[k + 1], hence 81 points for 80 segments.
    for (int k = 0; k < 80; ++k)
        for (int j = 0; j < 4; ++j)
            table[4 * k + j] =
                static_cast<int16_t>(16 * points[k] + j * 4 * (points[k + 1] - points[k]));
    // The join is exact because the last point is 1280: 16 x 1280 = 20480 = 64 x 320. The largest
    // entry, 64 x 511 = 32704, still fits 16 bits.
    for (int e = 320; e < QnParameter::kBaseCurveSize; ++e) table[e] = static_cast<int16_t>(64 * e);
}

}  // namespace

QnParameter::QnParameter() = default;

QnParameter::~QnParameter() {
    // The HVK, noise and curve parts are made by build steps of their own and so have separate
    // release functions; DeleteLuts covers just what CreateLuts made.
    ReleaseHvk();
    DeleteLuts();
    ReleaseNoiseBlock();
    ReleaseCurveBlock();
}

// Each pointer is cleared after its delete, so the function can run again on a partly built or
// already emptied object, as happens when CreateLuts fails and the destructor follows.
void QnParameter::DeleteLuts() {
    delete beginningLut;
    beginningLut = nullptr;
    delete cameraLut2D;
    cameraLut2D = nullptr;
    delete mainLut;
    mainLut = nullptr;
    // Points into ycLut and is not owned, so it is cleared and not deleted, before its owner goes.
    activeYcLut = nullptr;
    delete ycLut;
    ycLut = nullptr;
    delete compLutMaker;
    compLutMaker = nullptr;
    delete pellamMaker;
    pellamMaker = nullptr;
    delete mainLutMaker;
    mainLutMaker = nullptr;
    delete toneTableBuilder;
    toneTableBuilder = nullptr;
}

void QnParameter::ReleaseCurveBlock() {
    curveBlock.Reset();
}

// Without a parameter the gains come back as constructed. A gain that is not positive is skipped,
// so the default stays in its place.
QnGrayPointGains QnGetGrayPointGains(const QnParameter* parameter) {
    QnGrayPointGains gains;
    if (parameter == nullptr) return gains;
    if (parameter->header.grayRed > 0.0f) gains.red = parameter->header.grayRed;
    if (parameter->header.grayBlue > 0.0f) gains.blue = parameter->header.grayBlue;
    return gains;
}

QnRadialCorrection QnGetRadialCorrection(const QnParameter* parameter) {
    QnRadialCorrection correction;
    if (parameter == nullptr) return correction;
    const QnCurveBlock& block = parameter->curveBlock;
    if (!block.IsUsable()) return correction;
    correction.count = block.count;
    correction.factors[0] = block.red.get();
    correction.factors[1] = block.green.get();
    correction.factors[2] = block.blue.get();
    correction.fitScale = block.fitScale;
    return correction;
}

error QnParameter::SetHeader(IQnImage* image, QnUserParameter* user) {
    // 1. and 2.
    if (user == nullptr || image == nullptr) return kQnErrMissingObject;
    // The colour mode number picks the record. The members are assigned after this lookup
    // succeeds, so a failed call leaves the earlier state untouched.
    const Property* record = image->GetProperty(user->ColorModeByNum);
    if (record == nullptr) return kQnErrMissingObject;
    userParameter = user;
    property = record;
    const Property& r = *record;

    // 3.
    header = QnParameterHeader{};
    // The two patterns differ in their first entry, so at most one of these flags is 1; for other
    // patterns both stay 0.
    header.isCfaCode11 = PatternIs(r.cfaPattern, 11, 0, 2, 1) ? 1 : 0;
    header.isCfaGrbg = PatternIs(r.cfaPattern, 1, 0, 2, 1) ? 1 : 0;

    // 4.
    if (user->WhiteBalanceMode == 3) {
        // Gray-point gains are measured from the image in this mode alone. In the other modes the
        // freshly reset header keeps both at 1.0.
        QnPointT<int> corners[4];
        user->GetGrayPointCorners(corners);
        float red = 1.0f, blue = 1.0f;
        QnUserParameter::ComputeGrayPointGains(image, record, &red, &blue, corners);
        header.grayRed = PositiveOrOne(red);
        header.grayBlue = PositiveOrOne(blue);
    }

    // 5.
    header.rawGain = PositiveOrOne(static_cast<float>(r.rawGain) / 256.0f);
    // Scaled by 1/16 and, unlike the gains around it, not passed through PositiveOrOne: a level of
    // 0 is a valid value and stays 0.
    for (int i = 0; i < 4; ++i)
        header.channelLevels[i] = static_cast<float>(r.channelLevels[i]) * 0.0625f;
    for (int i = 0; i < 4; ++i)
        header.wbPrimary[i] = PositiveOrOne(static_cast<float>(r.wbLevelsPrimary[i]) / 1024.0f);
    for (int i = 0; i < 3; ++i)
        header.wbPrimaryRgb[i] =
            PositiveOrOne(static_cast<float>(r.wbLevelsPrimaryRgb[i]) / 1024.0f);

    // 6. and 7.
    float redNorm = 0, blueNorm = 0, redNorm2 = 0, blueNorm2 = 0;
    // The four white-balance levels follow the order of the CFA pattern, so red and blue are found
    // by their codes, 0 and 2. For the pattern (1, 0, 2, 1) red is entry 1 and blue entry 2. A
    // colour absent from the pattern leaves its norm at 0, which becomes 1.0 below.
    if (r.modelId != 0) {
        for (int i = 0; i < 4; ++i) {
            if (r.cfaPattern[i] == 0) {
                redNorm = static_cast<float>(r.wbLevelsPrimary[i]) / 1024.0f;
                redNorm2 = static_cast<float>(r.wbLevelsSecondary[i]) / 1024.0f;
            } else if (r.cfaPattern[i] == 2) {
                blueNorm = static_cast<float>(r.wbLevelsPrimary[i]) / 1024.0f;
                blueNorm2 = static_cast<float>(r.wbLevelsSecondary[i]) / 1024.0f;
            }
        }
    } else {
        // Without a model id the levels come from the RGB triples, where red is entry 0 and blue
        // entry 2 whatever the pattern.
        redNorm = static_cast<float>(r.wbLevelsPrimaryRgb[0]) / 1024.0f;
        blueNorm = static_cast<float>(r.wbLevelsPrimaryRgb[2]) / 1024.0f;
        redNorm2 = static_cast<float>(r.wbLevelsSecondaryRgb[0]) / 1024.0f;
        blueNorm2 = static_cast<float>(r.wbLevelsSecondaryRgb[2]) / 1024.0f;
    }
    header.wbRedNorm = PositiveOrOne(redNorm);
    header.wbBlueNorm = PositiveOrOne(blueNorm);
    header.wbRedNorm2 = PositiveOrOne(redNorm2);
    header.wbBlueNorm2 = PositiveOrOne(blueNorm2);

    // 8.
    QnParameterSettings& s = settings;
    // The table steps read these copies, so a later change to the user parameter does not reach
    // them. The noise-reduction settings are the exception: BuildNrSettings reads the user
    // parameter itself, which must therefore still exist during Build.
    s.ColorModeByNum = user->ColorModeByNum;
    s.Exposure = user->Exposure;
    s.WhiteBalanceMode = user->WhiteBalanceMode;
    s.ColorTemperature = user->ColorTemperature;
    s.TemperatureAdjust = user->TemperatureAdjust;
    s.ColorRendering = user->ColorRendering;
    const int32_t grays[8] = {user->GrayPointX0, user->GrayPointY0, user->GrayPointX1,
                              user->GrayPointY1, user->GrayPointX2, user->GrayPointY2,
                              user->GrayPointX3, user->GrayPointY3};
    std::copy(std::begin(grays), std::end(grays), s.grayPoints);
    s.Saturation = user->Saturation;
    s.Contrast = user->Contrast;
    s.Hue = user->Hue;
    s.EffectMode = user->EffectMode;
    s.FlagHueTurnBlock = user->FlagHueTurnBlock;
    s.enableHVK = user->enableHVK;
    s.HVKAnkle = user->HVKAnkle;
    s.HVKShoulder = user->HVKShoulder;
    s.HVKShadowDetail = user->HVKShadowDetail;
    return kQnOk;
}

error QnParameter::CreateLuts() {
    // Dropping the previous set first lets the function be called again without leaking.
    DeleteLuts();
    try {
        // Each object goes straight into its member, so if a later new throws, DeleteLuts in the
        // handler finds and frees those already made.
        beginningLut = new QnLut3D("beggining 3D-LUT", 's', 's');
        cameraLut2D = new QnLut2D;
        mainLut = new QnLut3D("main 3D-LUT", 's', 'w');
        ycLut = new QnYcLUT;
        compLutMaker = new QnCCompLut;
        pellamMaker = new QnCameraLutMakerPellam;
        mainLutMaker = new QnMainLutMaker;
        toneTableBuilder = new QnToneTableBuilder;
        error code = beginningLut->Allocate(kLutGrid, kLutGrid, kLutGrid);
        if (code == kQnOk) code = mainLut->Allocate(kLutGrid, kLutGrid, kLutGrid);
        if (code == kQnOk) code = cameraLut2D->Allocate(kCameraLutGrid, kCameraLutGrid);
        if (code == kQnOk) code = toneTableBuilder->Allocate();
        if (code != kQnOk) {
            DeleteLuts();
            return code;
        }
    } catch (...) {
        DeleteLuts();
        return kQnErrNoMemory;
    }
    return kQnOk;
}

void QnParameter::BuildBaseCurves() {
    FillBaseCurve(kQnBaseGammaPoints, baseGammaTable);
    FillBaseCurve(kQnBaseInverseGammaPoints, baseInverseGammaTable);
}

error QnParameter::BuildYcLut() {
    if (ycLut == nullptr || property == nullptr) return kQnErrMissingObject;
    // Needs ycLut from CreateLuts. The variant is chosen after the build succeeds, so on failure
    // activeYcLut stays as CreateLuts left it, null.
    const error code = ycLut->Build(YcCompSettingsFrom(*property));
    if (code != kQnOk) return code;
    activeYcLut = ycLut->VariantFor(property->colorSpace);
    return kQnOk;
}

void QnParameter::BuildExposureGain() {
    // Exposure counts in 1/300 of a stop and the gain in 1/64: 0 gives 64, and -100 gives 2^(-1/3)
    // x 64 = 50.8, cut to 50.
    const double gain = std::trunc(std::exp2(settings.Exposure * 0.0033333333333333335) * 64.0);
    // The chroma suppression divides by this gain: kept at 1 and above, and
    // within 16 bits for exposures far beyond any the settings offer.
    exposureGain = static_cast<int16_t>(std::clamp(gain, 1.0, 32767.0));
}

void QnParameter::BuildCameraMatrix() {
    int16_t matrix[9];
    property->GetCorrectedColorMatrix(matrix);
    // Entries 0 to 8 hold the corrected matrix and entries 9 to 11 the extra column, which fills
    // the 12 entries exactly.
    std::copy(matrix, matrix + 9, cameraMatrix);
    std::copy(property->matrixColumn, property->matrixColumn + 3, cameraMatrix + 9);
}

void QnParameter::BuildToneTableA() {
    // Both tone table steps hand over the gamma tables themselves, so neither relies on what the
    // other left in the shared builder.
    toneTableBuilder->SetGammaTables(property->gammaTableA, property->gammaTableB);
    if (settings.FlagHueTurnBlock != 0)
        toneTableBuilder->BuildAExtended(toneTableA);
    else
        toneTableBuilder->BuildA(toneTableA);
}

void QnParameter::BuildToning() {
    // A parameter of 19 becomes 2432, which is about 0.297 in units of 1/8192. The product has to
    // fit 16 bits, so parameters must stay below 256.
    for (int i = 0; i < 3; ++i)
        toningScaled[i] = static_cast<int16_t>(property->toningParams[i] * 128);
}

void QnParameter::BuildToneTableB() {
    toneTableBuilder->SetGammaTables(property->gammaTableA, property->gammaTableB);
    // Both forms take the two base tables, so BuildBaseCurves has to run earlier. The extended
    // form also takes the record's tone table parameters.
    if (settings.FlagHueTurnBlock != 0)
        toneTableBuilder->BuildBExtended(toneTableB, toneCurveSmall, baseGammaTable,
                                         baseInverseGammaTable, settings.Contrast,
                                         property->toneTableParams);
    else
        toneTableBuilder->BuildB(toneTableB, toneCurveSmall, baseGammaTable, baseInverseGammaTable,
                                 settings.Contrast);
}

error QnParameter::BuildCompLut() {
    const int32_t turnBlock = settings.FlagHueTurnBlock;
    // The inverses are derived from the finished tone tables, so both tone table steps must come
    // first.
    QnCCompLut::BuildToneAInverse(toneTableA, toneAInverse);
    QnCCompLut::BuildToneBInverse(toneTableB, toneBInverse);
    compLutMaker->SetTables(toneTableA, toneTableB, toneAInverse, toneBInverse, compFadeTable);
    if (turnBlock != 0) {
        // The fade table needs the inverse of table B made just above and thresholds that depend
        // on the exposure. With the turn block off, this step leaves the thresholds and the table
        // as they were.
        ComputeFadeThresholds(settings.Exposure, property->compCurve, &compThresholdLow,
                              &compThresholdHigh);
        QnCCompLut::BuildFadeTable(toneBInverse, compThresholdLow, compThresholdHigh,
                                   compFadeTable);
        compLutMaker->SetFadeTable(compFadeTable);
    }
    compLutMaker->SetTurnBlock(turnBlock);
    return compLutMaker->FillLut(beginningLut);
}

error QnParameter::BuildCameraLut() {
    // The size must be the grid that CreateLuts allocated for cameraLut2D, hence the shared
    // constant.
    pellamMaker->SetSize(kCameraLutGrid, kCameraLutGrid);
    pellamMaker->SetMode(settings.WhiteBalanceMode);
    pellamMaker->SetRecord(*property);
    return pellamMaker->Fill(cameraLut2D, settings.FlagHueTurnBlock);
}

error QnParameter::BuildMainLut() {
    mainLutMaker->SetSize(kLutGrid, kLutGrid, kLutGrid);
    mainLutMaker->SetTurnBlock(settings.FlagHueTurnBlock);
    mainLutMaker->SetColorSpace(property->colorSpace);
    mainLutMaker->SetSaturation(settings.Saturation);
    mainLutMaker->SetHue(settings.Hue);
    // Fill reads the nodes of the beginning LUT and looks up the camera LUT, so both must be
    // filled by now. The ycComp variant is passed in either case, and Fill ignores it when the
    // turn block is off.
    mainLutMaker->SetSources(beginningLut, cameraLut2D, activeYcLut);
    return mainLutMaker->Fill(mainLut);
}

void QnParameter::BuildNrSettings() {
    if (userParameter == nullptr) return;
    noiseBlock.nrSettings[0] = userParameter->enableNR;
    noiseBlock.nrSettings[1] = userParameter->nrGain;
    noiseBlock.nrSettings[2] = userParameter->nrChroma;
    noiseBlock.nrSettings[3] = userParameter->nrEdge;
}

error QnParameter::Build(const QnDevelopRequest& request) {
    if (property == nullptr || userParameter == nullptr) return kQnErrMissingObject;
    try {
        // Steps 1 to 12 (the colour tables) and step 13 (the HVK analysis, a pass over the
        // whole raw mosaic) share nothing: the analysis runs beside the tables, so that the
        // first tile waits for the longer of the two rather than for both. A failure of the
        // tables is reported before one of the analysis, as if they had run in turn.
        error code = kQnOk;
        error hvkCode = kQnOk;
        const bool hvk = settings.enableHVK != 0;
        // Part 0 makes the tables and part 1 the HVK analysis. Each writes its own error variable,
        // so they need no lock, but both must be finished before the codes are read below. With
        // HVK off there is one part and hvkCode stays kQnOk.
        QnRunParts(hvk ? 2 : 1, [&](int32_t part) {
            if (part == 1) {
                hvkCode = BuildHvk(request);
                return;
            }
            code = CreateLuts();
            if (code != kQnOk) return;
            BuildBaseCurves();
            if ((code = BuildYcLut()) != kQnOk) return;
            BuildExposureGain();
            BuildCameraMatrix();
            BuildToneTableA();
            BuildToning();
            BuildToneTableB();
            activeYcLut = ycLut->VariantFor(property->colorSpace);
            if ((code = BuildCompLut()) != kQnOk) return;
            if ((code = BuildCameraLut()) != kQnOk) return;
            // Fill does not report whether the planar cubes could be made, so a null pointer after
            // a successful Fill is taken as running out of memory.
            code = BuildMainLut();
            // The colour stage of every unit reads the main LUT's planar cubes: they are made
            // here, beside the analysis, rather than by the first unit.
            if (code == kQnOk && mainLut->PlanarCubes() == nullptr) code = kQnErrNoMemory;
        });
        if (code != kQnOk) return code;
        if (hvkCode != kQnOk) return hvkCode;
        // 14.
        if ((code = BuildCurveBlock(request)) != kQnOk) return code;
        // 15. and 16.
        BuildNrSettings();
        // Runs last, so its code is the result of the whole build. After a failure here the tables
        // already made remain until the next CreateLuts or the destructor.
        return BuildNoiseBlock(request);
    } catch (const std::bad_alloc&) {
        return kQnErrNoMemory;
    } catch (...) {
        // Any other exception is reported with the same code, so callers of Build deal with error
        // codes alone.
        return kQnErrNoMemory;
    }
}

}  // namespace vexo_quenor
