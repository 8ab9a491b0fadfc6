#pragma once

#include "quenor/core/QnTask.h"

namespace vexo_quenor {

// Applies the user's four tone curves to the unit's 14-bit RGB planes.
class QnTaskToneCurve final : public QnTask {
public:
    QnTaskToneCurve(QnTransaction* transaction, TileDevelopment* plan);
    ~QnTaskToneCurve() override;
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

}  // namespace vexo_quenor
