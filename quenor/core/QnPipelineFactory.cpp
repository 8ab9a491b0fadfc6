/*
 * Hands a transaction its plan, preprocess stage and raw development parameter, through an
 * installed factory if there is one and otherwise through a built-in one kept in a function-local
 * static.
 */
#include "quenor/core/QnPipelineFactory.h"

#include <atomic>
#include <new>

#include "quenor/api/QnEngine.h"
#include "quenor/colour/QnParameter.h"
#include "quenor/core/QnPlans.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnTaskPreprocess.h"

namespace vexo_quenor {

namespace {

// Null means nothing is installed. The pointer is not owned, so an installed factory has to
// outlive its use; being atomic, it can be read on one thread while another replaces it.
std::atomic<QnPipelineFactory*> gInstalled{nullptr};

// The engine's own pipeline: the plans by kind and quality, the preprocess
// stage and the development parameter of raw sources.
class QnEnginePipelineFactory final : public QnPipelineFactory {
public:
    TileDevelopment* CreatePlan(int32_t kind, int32_t quality) override {
        return QnCreatePlan(kind, quality);
    }

    QnTask* CreatePreprocessTask(QnTransaction* transaction, TileDevelopment* plan) override {
        return new (std::nothrow) QnTaskPreprocess(transaction, plan);
    }

    error CreateParameter(QnTransaction* transaction, QnParameter** parameter) override {
        if (parameter == nullptr) return kQnErrBadArgument;
        *parameter = nullptr;
        if (transaction == nullptr) return kQnErrMissingObject;
        QnParameter* created = new (std::nothrow) QnParameter;
        if (created == nullptr) return kQnErrNoMemory;
        *parameter = created;
        // The object is already in *parameter here, so when SetHeader fails the caller still
        // receives it and can pass it to DestroyParameter.
        return created->SetHeader(transaction->request.image, transaction->request.userParameter);
    }

    void DestroyParameter(QnParameter* parameter) override { delete parameter; }
};

}  // namespace

QnPipelineFactory* QnDefaultPipelineFactory() {
    // Constructed on the first call, and only once even if several threads arrive together.
    static QnEnginePipelineFactory factory;
    return &factory;
}

QnPipelineFactory* QnGetPipelineFactory() {
    QnPipelineFactory* installed = gInstalled.load();
    return installed != nullptr ? installed : QnDefaultPipelineFactory();
}

void QnSetPipelineFactory(QnPipelineFactory* factory) {
    gInstalled.store(factory);
}

}  // namespace vexo_quenor
