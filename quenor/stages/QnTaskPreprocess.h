#pragma once

#include "quenor/core/QnTask.h"

namespace vexo_quenor {

// Runs once per raw transaction, before any unit enters its plan: builds the
// transaction's development parameter while every other unit of the
// transaction waits. A build that fails stops the whole transaction: the
// error goes to the caller and no tile is delivered.
class QnTaskPreprocess final : public QnTask {
public:
    QnTaskPreprocess(QnTransaction* transaction, TileDevelopment* plan);
    ~QnTaskPreprocess() override;

    error CheckCancel(QnWorkUnit* unit) override;
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
    // Neither counts a step nor delivers: the unit goes on to the first stage
    // of the plan.
    error Finish(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

}  // namespace vexo_quenor
