#pragma once

// The demosaic stage of the one-eighth and half-size raw plans. Tile division
// has already separated the colours, so nothing is interpolated: each sample
// loses the black level of its filter position and is brought to the 13-bit
// working scale by that position's development gain and the camera's level
// scale.

#include "quenor/core/QnTask.h"

namespace vexo_quenor {

class QnTaskDemosaicRough final : public QnTask {
public:
    QnTaskDemosaicRough(QnTransaction* transaction, TileDevelopment* plan);
    ~QnTaskDemosaicRough() override;
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

class QnTaskDemosaicHalf final : public QnTask {
public:
    QnTaskDemosaicHalf(QnTransaction* transaction, TileDevelopment* plan);
    ~QnTaskDemosaicHalf() override;
    error Run(QnWorkUnit* unit, QnDevelopRequest* request) override;
};

}  // namespace vexo_quenor
