// Factories of the stage classes this engine does not build yet. Each makes
// a pending stage with the class's id and margin. A stage module that brings
// its class defines its factory and removes that line here.
#include "quenor/core/QnStageTable.h"

namespace vexo_quenor {

#define QN_PENDING_STAGE(Kind)                                                    \
    QnTask* QnCreateTask##Kind(QnTransaction* transaction, TileDevelopment* plan) { \
        return new QnTaskPending(transaction, plan, QnStageKind::Kind);           \
    }

QN_PENDING_STAGE(RawNR100011)
QN_PENDING_STAGE(RawNR011001)
QN_PENDING_STAGE(RawNRHalf)
QN_PENDING_STAGE(Dex)
QN_PENDING_STAGE(DexHalf)
QN_PENDING_STAGE(DexRough)
QN_PENDING_STAGE(YNR)
QN_PENDING_STAGE(CCNRYCC)
QN_PENDING_STAGE(GeometricTransformCorrection)

#undef QN_PENDING_STAGE

}  // namespace vexo_quenor
