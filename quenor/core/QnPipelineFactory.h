#pragma once

#include <cstdint>

#include "quenor/api/QnError.h"

namespace vexo_quenor {

class QnParameter;
class QnTask;
class QnTransaction;
class TileDevelopment;

// What a transaction needs from the layers above the core to develop: the
// plan for its kind and quality, its preprocess stage and, for raw sources,
// its development parameter. The plans, stages and parameter live in their
// own modules; the transaction reaches them only through this factory.
class QnPipelineFactory {
public:
    virtual ~QnPipelineFactory() = default;

    // A new, not yet built plan for kind (0x1000, 0x2000, 0x3000) and
    // quality; null when there is none for that pair.
    virtual TileDevelopment* CreatePlan(int32_t kind, int32_t quality) = 0;
    // The preprocess stage (id 2) of a transaction; plan may be null. Null
    // when it cannot be made.
    virtual QnTask* CreatePreprocessTask(QnTransaction* transaction, TileDevelopment* plan) = 0;
    // Creates the raw transaction's development parameter and builds its
    // header from the transaction's request copy. On a non-zero result
    // *parameter may still hold an object, which the caller destroys.
    virtual error CreateParameter(QnTransaction* transaction, QnParameter** parameter) = 0;
    virtual void DestroyParameter(QnParameter* parameter) = 0;
};

// The factory in use: the one installed, else the engine's own.
QnPipelineFactory* QnGetPipelineFactory();
// Installs a factory (not owned); null goes back to the engine's own.
void QnSetPipelineFactory(QnPipelineFactory* factory);
// The engine's own factory.
QnPipelineFactory* QnDefaultPipelineFactory();

}  // namespace vexo_quenor
