#pragma once

#include "quenor/core/QnTask.h"

namespace vexo_quenor {

// Divides each pixel's luminance by the lens falloff at its position.
class QnTaskShadeCorrection final : public QnTask {
public:
    QnTaskShadeCorrection(QnTransaction* transaction, TileDevelopment* plan);
    ~QnTaskShadeCorrection() override;
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

}  // namespace vexo_quenor
