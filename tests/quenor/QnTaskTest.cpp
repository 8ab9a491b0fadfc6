/*
 * Checks how a plan manages its ordered list of stages: summing margins, capping the list and
 * choosing a unit's next stage. The stages are stubs with just an id and a margin, added through
 * AddStage before SetRemainingMargins works over the list. NextTask is then driven purely by the
 * stage and ready values stored in a unit, with no engine running.
 */
#include "quenor/core/QnTask.h"

#include <gtest/gtest.h>

#include "quenor/core/QnTransaction.h"

namespace vexo_quenor {
namespace {

class MarginStage : public QnTask {
public:
    MarginStage(TileDevelopment* plan, int32_t id, int32_t margin) : QnTask(nullptr, plan, id, margin) {}
    error Run(QnWorkUnit*, QnDevelopRequest*) override { return kQnOk; }
};

class ListPlan : public TileDevelopment {
public:
    error Build(QnTransaction*) override { return kQnOk; }
};

TEST(QnTaskTest, MarginsAndTheStageLimit) {
    ListPlan plan;
    ASSERT_EQ(plan.AddStage(new MarginStage(&plan, 3, 0)), kQnOk);
    ASSERT_EQ(plan.AddStage(new MarginStage(&plan, 5, 16)), kQnOk);
    ASSERT_EQ(plan.AddStage(new MarginStage(&plan, 6, 16)), kQnOk);
    ASSERT_EQ(plan.AddStage(new MarginStage(&plan, 24, 2)), kQnOk);
    plan.SetRemainingMargins();
    EXPECT_EQ(plan.GetTotalMargin(), 34);
    // Each value is the sum of the margins after that stage: 16 + 16 + 2 = 34, then 16 + 2 = 18,
    // then 2, then 0.
    const int32_t remaining[] = {34, 18, 2, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(plan.stages[i]->GetRemainingMargin(), remaining[i]) << i;
    EXPECT_TRUE(plan.IsLast(plan.stages[3]));
    EXPECT_FALSE(plan.IsLast(plan.stages[0]));
    EXPECT_FALSE(plan.IsLast(nullptr));
    EXPECT_EQ(plan.stages[0]->Reserved(), 0);
    EXPECT_TRUE(plan.stages[0]->IsCancelled());  // no transaction

    // Repeated ids are accepted; only the count is limited.
    for (int i = 4; i < TileDevelopment::kMaxStages; ++i) ASSERT_EQ(plan.AddStage(new MarginStage(&plan, 3, 0)), kQnOk);
    EXPECT_EQ(plan.AddStage(new MarginStage(&plan, 3, 0)), kQnErrNoMemory);  // the 65th, destroyed
    EXPECT_EQ(plan.GetStageCount(), 64);
    ListPlan empty;
    EXPECT_FALSE(empty.IsLast(plan.stages[0]));
}

TEST(QnTaskTest, NextStageByTheUnitsRecordedStage) {
    ListPlan plan;
    plan.AddStage(new MarginStage(&plan, 3, 0));
    plan.AddStage(new MarginStage(&plan, 30, 2));
    plan.AddStage(new MarginStage(&plan, 10, 0));  // ids need not grow along the list
    ListPlan single;
    single.AddStage(new MarginStage(&single, 3, 0));

    // Stages 1 and 2 lead to the head of the list. Otherwise the successor is found by position,
    // so 30 leads to 10. Ready 0, the last stage, or an id not in the plan such as 7 gives no
    // task.
    const struct {
        ListPlan* plan;
        int32_t stage, ready;
        int expected;  // index into the plan's list, -1 for none
    } cases[] = {
        {&plan, 1, 1, 0},   {&plan, 2, 1, 0},   {&plan, 3, 1, 1},  {&plan, 30, 1, 2}, {&plan, 10, 1, -1},
        {&plan, 3, 0, -1},  {&plan, 7, 1, -1},  {&plan, 0, 1, -1}, {&plan, 34, 1, -1},
        {&single, 1, 1, 0}, {&single, 2, 1, 0},  // after the preprocess, even a one-stage plan starts
        {&single, 3, 1, -1},
    };
    for (const auto& c : cases) {
        QnWorkUnit unit;
        unit.stage.store(c.stage);
        unit.ready.store(c.ready);
        QnTaskRecord record;
        record.unit = &unit;
        c.plan->NextTask(&record);
        QnTask* expected = c.expected < 0 ? nullptr : c.plan->stages[c.expected];
        EXPECT_EQ(record.task, expected) << "stage " << c.stage << " ready " << c.ready;
    }
}

}  // namespace
}  // namespace vexo_quenor
