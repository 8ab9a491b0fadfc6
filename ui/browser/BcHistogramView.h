#pragma once
// The small histogram panel of the preview: the histogram of the shown
// picture as the framework's histogram view computes it in its lightbox
// mode, in a white and black frame. It draws nothing while no lightbox
// document is active, and shows itself only while the lightbox's
// show-histogram switch is on.

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class BfViewHistogram;
class KitPlug;

class BcHistogramView : public QWidget {
public:
    // The histogram picture's size and the panel's frame in its parent (y-up).
    static constexpr int kImageWidth = 122;
    static constexpr int kImageHeight = 112;

    // Hidden until the switch says otherwise.
    explicit BcHistogramView(QWidget* parent = nullptr);
    ~BcHistogramView() override;

    // Makes the framework view in lightbox mode and takes the panel's frame
    // {20, 20, 130, 120}; the lightbox view calls it once.
    void Initialize();
    BfViewHistogram* FrameworkView() const { return m_viewHistogram; }
    // Puts the panel at its frame, which is measured from the parent's
    // bottom: the parent calls it again whenever it is resized.
    void Place();
    // Where the lightbox's show-histogram switch is read (main thread);
    // without one the panel stays hidden.
    void SetShowHistogramSource(std::function<bool()> source) { m_showHistogram = std::move(source); }
    // Shows or hides the panel by the switch and redraws.
    void UpdateUI();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BfViewHistogram* m_viewHistogram = nullptr;  // released through the notification manager
    std::unique_ptr<KitPlug> m_plug;
    std::function<bool()> m_showHistogram;
};
