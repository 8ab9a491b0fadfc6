/*
 * Adds the palette's noise-reduction option to the base parameter set and keeps it in step with
 * the settings block. Each override lets the base do its part first and then carries, reads,
 * writes or derives NrOption. A block that arrives without a usable option, through
 * SetUserParameter or from a file, gets one from UpdateNrOption.
 */
#include "document/parameters/BfDevelopmentParameters.h"

#include <new>

#include "document/parameters/BfDevelopmentRanges.h"
#include "document/parameters/BfDevelopmentServices.h"

BfDevelopmentParameters::BfDevelopmentParameters(const BfDevelopmentParameters& other)
    : XpDevelopmentParameters(other), NrOption(other.NrOption) {}

BfDevelopmentParameters& BfDevelopmentParameters::operator=(const BfDevelopmentParameters& other) {
    if (this == &other) return *this;
    // The base assignment takes its own lock inside this one, so NrOption changes under the same
    // hold as the rest.
    XpSingleLock lock(&GetLock());
    XpDevelopmentParameters::operator=(other);
    NrOption = other.NrOption;
    return *this;
}

BfDevelopmentParameters::~BfDevelopmentParameters() = default;

std::unique_ptr<BfDevelopmentParameters> BfDevelopmentParameters::Clone() const {
    // Copying locks only the new object, so the source has to be held here while it is read.
    XpSingleLock lock(&GetLock());
    try {
        return std::make_unique<BfDevelopmentParameters>(*this);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int32_t BfDevelopmentParameters::Load(XpIniElement* dictionary) {
    const int32_t status = XpDevelopmentParameters::Load(dictionary);
    // The base may already have changed the block when it fails; only NrOption is sure to keep its
    // old value.
    if (status != 0) {
        BfDevelopmentShowMessageDialog(kBfInvalidParameterPrompt, kBfInvalidParameterTextKey);
        return status;
    }
    // UpdateNrOption changes nothing without a block, and this 0 then stands.
    NrOption = 0;
    int32_t option = 0;
    const XpIniElement* custom = dictionary->Get("DevelopmentParameters/CustomParameters");
    if (custom && custom->GetType() == kXpIniTypeDict && ReadInt(custom, "NrOption", &option) &&
        option >= kBfNrOptionMin && option <= kBfNrOptionMax)
        NrOption = option;
    else
        UpdateNrOption();
    return 0;
}

int32_t BfDevelopmentParameters::Save(XpIniElement* parent) {
    const int32_t status = XpDevelopmentParameters::Save(parent);
    // The base has just added this dictionary; the option goes beside its "Adjuster".
    XpIniElement* root = parent ? parent->Get("DevelopmentParameters") : nullptr;
    if (root && root->GetType() == kXpIniTypeDict &&
        root->Add("CustomParameters", kXpIniTypeDict, 0) == kXpIniOK)
        WriteInt(root->Get("CustomParameters"), "NrOption", NrOption);
    return status;
}

void BfDevelopmentParameters::SetUserParameter(const vexo_quenor::QnUserParameter& block,
                                               int32_t hvkMode, int32_t hvkLevel,
                                               int32_t hvkShoulder, int32_t hvkShadowDetail) {
    XpDevelopmentParameters::SetUserParameter(block, hvkMode, hvkLevel, hvkShoulder,
                                              hvkShadowDetail);
    UpdateNrOption();
}

void BfDevelopmentParameters::CopyFrom(const XpDevelopmentParameters& other) {
    XpDevelopmentParameters::CopyFrom(other);
    // A plain base set has no option to give, so this one keeps its own.
    if (const auto* bf = dynamic_cast<const BfDevelopmentParameters*>(&other))
        NrOption = bf->NrOption;
}

void BfDevelopmentParameters::UpdateNrOption() {
    const vexo_quenor::QnUserParameter* block = GetUserParameter();
    if (!block) return;
    // Any nonzero enableNR counts as on: with nrChroma -20 the option is 2, with all three amounts
    // 0 it is 1.
    if (block->enableNR == 0)
        NrOption = 0;
    else
        NrOption = block->nrGain != 0 || block->nrChroma != 0 || block->nrEdge != 0 ? 2 : 1;
}

bool BfDevelopmentParameters::operator==(const BfDevelopmentParameters& other) const {
    return XpDevelopmentParameters::operator==(other) && NrOption == other.NrOption;
}
