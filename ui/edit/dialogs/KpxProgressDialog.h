#pragma once
// The bar-only progress window shown while a raw file opens: it follows the
// render progress (20044) and closes on 20045, whether or not progress came.
// Its window is a panel without a title, while which is the modal window no
// document opens. Main thread.

#include <QtCore/QObject>
#include <QtWidgets/QWidget>

#include <memory>

class BfViewProgress;
class KitPlug;
class QProgressBar;

// A window without a title bar, laid out like a panel.
class PanelWithoutTitle : public QWidget {
public:
    explicit PanelWithoutTitle(QWidget* parent = nullptr)
        : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint)
    {
    }
};

class KpxProgressDialog : public QObject {
public:
    // Builds "KpxProgressDialog"; null when it cannot be built.
    static std::unique_ptr<KpxProgressDialog> CreateWindow();
    ~KpxProgressDialog() override;

    // Makes and plugs the progress view with the one pattern {20044, 20044,
    // 1.0} and starts it.
    void Initialize();
    QWidget* Window() const { return m_window.get(); }
    QProgressBar* Bar() const { return m_progress; }

    // What the builder of "KpxProgressDialog" calls.
    QWidget* BuildWindow();

private:
    KpxProgressDialog() = default;
    void EndProgress();
    void ReleaseView();

    std::unique_ptr<PanelWithoutTitle> m_window;
    QProgressBar* m_progress = nullptr;
    BfViewProgress* m_view = nullptr;
    std::unique_ptr<KitPlug> m_plug;
};
