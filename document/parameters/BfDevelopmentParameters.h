// The development-parameter set as the framework holds it: the set plus the
// noise-reduction option that the palettes show, kept in the XML form's
// "CustomParameters" dictionary.
#pragma once

#include <cstdint>
#include <memory>

#include "document/parameters/XpDevelopmentParameters.h"

// Prompt type of the load warning: a warning with an OK button.
constexpr int32_t kBfInvalidParameterPrompt = 0x2001;
constexpr const char* kBfInvalidParameterTextKey = "Warnings/Development/InvalidParameter";

class BfDevelopmentParameters : public XpDevelopmentParameters {
public:
    BfDevelopmentParameters() = default;
    BfDevelopmentParameters(const BfDevelopmentParameters& other);
    BfDevelopmentParameters& operator=(const BfDevelopmentParameters& other);
    ~BfDevelopmentParameters() override;

    // A copy made under this set's lock; null when memory runs out.
    std::unique_ptr<BfDevelopmentParameters> Clone() const;

    // The base form, then "CustomParameters"/"NrOption". A failed load shows
    // the invalid-parameter warning and leaves NrOption alone; a successful
    // one takes NrOption from the file or, when it is missing or not 0 to 2,
    // derives it from the noise-reduction settings.
    int32_t Load(XpIniElement* dictionary) override;
    int32_t Save(XpIniElement* parent) override;

    void SetUserParameter(const vexo_quenor::QnUserParameter& block, int32_t hvkMode,
                          int32_t hvkLevel, int32_t hvkShoulder, int32_t hvkShadowDetail) override;
    void CopyFrom(const XpDevelopmentParameters& other) override;
    // NrOption from the block: 0 when noise reduction is off, 2 when any
    // amount is set, else 1 (automatic).
    virtual void UpdateNrOption();

    bool operator==(const BfDevelopmentParameters& other) const;

    // Noise-reduction option of the palette: 0 off, 1 auto, 2 manual.
    int32_t NrOption = 0;
};
