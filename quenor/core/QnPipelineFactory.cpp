#include "quenor/core/QnPipelineFactory.h"

#include <atomic>

namespace vexo_quenor {

namespace {

std::atomic<QnPipelineFactory*> gInstalled{nullptr};

// Until the development plans are linked in there is no pipeline for any
// kind: plan choice answers 1 and no request pretends to develop.
class QnNoPipelineFactory final : public QnPipelineFactory {
public:
    TileDevelopment* CreatePlan(int32_t, int32_t) override { return nullptr; }
    QnTask* CreatePreprocessTask(QnTransaction*, TileDevelopment*) override { return nullptr; }
    error CreateParameter(QnTransaction*, QnParameter** parameter) override {
        *parameter = nullptr;
        return kQnErrMissingObject;
    }
    void DestroyParameter(QnParameter*) override {}
};

}  // namespace

QnPipelineFactory* QnDefaultPipelineFactory() {
    static QnNoPipelineFactory factory;
    return &factory;
}

QnPipelineFactory* QnGetPipelineFactory() {
    QnPipelineFactory* installed = gInstalled.load();
    return installed != nullptr ? installed : QnDefaultPipelineFactory();
}

void QnSetPipelineFactory(QnPipelineFactory* factory) { gInstalled.store(factory); }

}  // namespace vexo_quenor
