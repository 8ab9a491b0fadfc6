#include "ui/core/ProgressDialogController.h"

#include <QtCore/QLocale>
#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyledItemDelegate>

#include <algorithm>
#include <cmath>
#include <vector>

#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "document/document/BfDocument.h"
#include "document/writer/BfDocumentWriter.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "platform/files/XpPath.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitPlug.h"
#include "ui/core/BmApplication.h"

namespace {

QString Text(const std::string& key) { return QString::fromUtf8(BfGetString(key.c_str()).GetBuffer()); }

// A move or copy shows its last state this long before the dialog closes.
constexpr int64_t kMoveCopyEndDelayMs = 1000;
// A rotation still running after this long shows its progress.
constexpr int64_t kRotationProgressDelayMs = 300;
// The bar counts tenths of a percent, as the text shows them.
constexpr int kBarMaximum = 1000;

QString PercentFormat(double percent) { return QLocale().toString(percent, 'f', 1) + QLatin1Char('%'); }

// A log line longer than the log is wide goes on over as many lines as it
// needs, broken between words where it can and anywhere where it cannot (a
// long file name): a reason is read whole, without scrolling sideways.
//
// The list lays out every row again whenever rows join it, so each row's
// height is worked out once for the log's width and kept by row, with the
// list's item it was worked out for; a change of any row's text forgets
// them all. A log of tens of thousands of lines is then laid out again in a
// few milliseconds.
class LogLineDelegate : public QStyledItemDelegate {
public:
    explicit LogLineDelegate(QListWidget* log) : QStyledItemDelegate(log), m_log(log)
    {
        QAbstractItemModel* model = log->model();
        const auto forget = [this] { m_heights.clear(); };
        QObject::connect(model, &QAbstractItemModel::dataChanged, this, forget);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, this, forget);
        QObject::connect(model, &QAbstractItemModel::rowsMoved, this, forget);
        QObject::connect(model, &QAbstractItemModel::modelReset, this, forget);
        QObject::connect(model, &QAbstractItemModel::layoutChanged, this, forget);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int width = m_log->viewport()->width();
        if (width != m_heightsWidth) {
            m_heights.clear();
            m_heightsWidth = width;
        }
        // A list widget's index points at its item.
        const void* listItem = index.internalPointer();
        const size_t row = size_t(std::max(index.row(), 0));
        if (row < m_heights.size() && m_heights[row].item == listItem && listItem)
            return QSize(width, m_heights[row].height);
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        QTextLayout layout(item.text, item.font);
        const int height = int(std::ceil(LayOut(&layout, width - 2 * kMarginX))) + 2 * kMarginY;
        if (row >= m_heights.size()) m_heights.resize(row + 1);
        m_heights[row] = {listItem, height};
        return QSize(width, height);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        const QString text = item.text;
        item.text.clear();  // the style draws the row, the text is drawn here
        const QWidget* widget = item.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
        QTextLayout layout(text, item.font);
        LayOut(&layout, item.rect.width() - 2 * kMarginX);
        const QPalette::ColorGroup group = !(item.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (item.state & QStyle::State_Active) ? QPalette::Active
                                                                                 : QPalette::Inactive;
        painter->save();
        painter->setPen(item.palette.color(
            group, (item.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
        layout.draw(painter, QPointF(item.rect.left() + kMarginX, item.rect.top() + kMarginY));
        painter->restore();
    }

private:
    static constexpr int kMarginX = 4;
    static constexpr int kMarginY = 1;

    // Breaks the text into lines of the width; their height.
    static qreal LayOut(QTextLayout* layout, int width)
    {
        QTextOption wrap;
        wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout->setTextOption(wrap);
        qreal height = 0;
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(std::max(width, 1));
            line.setPosition(QPointF(0, height));
            height += line.height();
        }
        layout->endLayout();
        return height;
    }

    QListWidget* m_log;
    // By row, with the item it was worked out for.
    struct Height {
        const void* item = nullptr;
        int height = 0;
    };
    mutable std::vector<Height> m_heights;
    mutable int m_heightsWidth = -1;
};

// The log's list. A list lays its rows out again when its height changes,
// not its width; but a wrapped row's height follows the width, and a
// vertical scroll bar that comes or goes takes or gives some of it. Rows
// placed for the old width would be drawn over each other, so they are
// placed again at once. At most a couple of times a run: the bar comes
// when the log first overflows.
class LogList : public QListWidget {
protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QListWidget::resizeEvent(event);
        if (event->size().width() != event->oldSize().width()) doItemsLayout();
    }
};

const bool kRegistered = KitRegisterBuilder("ProgressDialog", [](QObject* owner) -> QWidget* {
    auto* controller = dynamic_cast<ProgressDialogController*>(owner);
    return controller ? controller->BuildWindow() : nullptr;
});

}  // namespace

ProgressDialogController::ProgressDialogController()
    : m_view(new BfViewProgress()), m_logTimer(std::make_unique<KitTimer>([this] { ShowLogLines(); }))
{
}

ProgressDialogController::~ProgressDialogController()
{
    if (m_endTimer != 0) KitGetClock().Cancel(m_endTimer);
    ReleaseView();
}

std::unique_ptr<ProgressDialogController> ProgressDialogController::CreateWindow()
{
    (void)kRegistered;
    std::unique_ptr<ProgressDialogController> controller(new ProgressDialogController());
    if (!KitBuild("ProgressDialog", controller.get())) return nullptr;
    return controller;
}

QWidget* ProgressDialogController::BuildWindow()
{
    m_window = std::make_unique<QWidget>(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    m_window->setObjectName(QStringLiteral("ProgressDialog"));
    m_windowRect = QRect(0, 0, 460, 300);
    m_logRect = QRect(20, 76, 420, 160);
    m_abortRect = QRect(344, 252, 96, 28);
    m_window->setFixedSize(m_windowRect.size());

    m_textMessage = new QLabel(m_window.get());
    m_textMessage->setGeometry(20, 16, 420, 20);
    m_progress = new QProgressBar(m_window.get());
    m_progress->setRange(0, kBarMaximum);
    m_progress->setTextVisible(false);
    m_progress->setGeometry(20, 44, 340, 20);
    m_textProgress = new QLabel(m_window.get());
    m_textProgress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_textProgress->setGeometry(364, 44, 76, 20);
    // Item 0 holds the log, item 1 is the layout without it.
    m_tabLog = new QStackedWidget(m_window.get());
    m_tabLog->setGeometry(m_logRect);
    m_tableLog = new LogList();
    m_tableLog->setItemDelegate(new LogLineDelegate(m_tableLog));
    m_tableLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tabLog->addWidget(m_tableLog);
    m_tabLog->addWidget(new QWidget());
    m_buttonAbort = new QPushButton(m_window.get());
    m_buttonAbort->setObjectName(QStringLiteral("Abort"));
    m_buttonAbort->setGeometry(m_abortRect);
    m_buttonClose = new QPushButton(m_window.get());
    m_buttonClose->setObjectName(QStringLiteral("Close"));
    m_buttonClose->setGeometry(m_abortRect);

    m_window->setWindowTitle(Text("Messages/DocumentWrite/Progress/Title"));
    m_buttonAbort->setText(Text("ProgressDialog/Abort"));
    m_buttonClose->setText(Text("ProgressDialog/Close"));
    QObject::connect(m_buttonAbort, &QPushButton::clicked, this, [this] { ReceiveAbort(); });
    QObject::connect(m_buttonClose, &QPushButton::clicked, this, [this] { ReceiveClose(); });
    // The quit key stops the work as Stop does (or closes the window that
    // shows its end) and quits once the window has gone.
    BmHearQuitKey(m_window.get(), [this] { LeaveForQuit(); });

    KitPlug::Handlers handlers;
    handlers.onNotification = [this](const XpSharedPtr<BfNotification>& notification) {
        OnNotification(notification);
    };
    handlers.onUpdate = [this] { UpdateProgress(); };
    m_plug = std::make_unique<KitPlug>(m_window.get(), std::move(handlers));
    m_plug->Attach(m_view);
    return m_window.get();
}

void ProgressDialogController::Initialize()
{
    KitCheckMainThread("ProgressDialogController::Initialize");
    const BfViewProgress::ProgressPattern defaults[] = {{bfNotificationRenderProgress, bfNotificationDocumentWrite, 10.0},
                                                        {bfNotificationDocumentWrite,
                                                         bfNotificationOperationFinishedFile, 1.0}};
    m_view->SetProgressPatterns(defaults, 2);
    m_baseKey = "Messages/DocumentWrite";
    // Without the log the window loses the log's height, and the buttons below
    // it move up by as much.
    const int drop = m_showLog ? 0 : m_logRect.height();
    m_tabLog->setCurrentIndex(m_showLog ? 0 : 1);
    m_tabLog->setVisible(m_showLog);
    m_window->setFixedSize(m_windowRect.width(), m_windowRect.height() - drop);
    m_abortRect.translate(0, -drop);
    m_logRect.setHeight(m_logRect.height() - drop);
    m_buttonAbort->setGeometry(m_abortRect);
    m_buttonClose->hide();
    m_buttonClose->setEnabled(false);
    m_buttonAbort->setEnabled(true);
    m_buttonAbort->show();
}

void ProgressDialogController::SetCommandType(int32_t code)
{
    if (m_view) m_view->SetCommandType(code);
}

void ProgressDialogController::SetDocument(const XpSharedPtr<BfDocument>& document)
{
    if (m_view) m_view->SetDocument(XpSharedPtr<BfDocumentObject>(document));
}

void ProgressDialogController::SetProgressPattern(const BfViewProgress::ProgressPattern* patterns, int32_t count)
{
    if (m_view) m_view->SetProgressPatterns(patterns, count);
}

void ProgressDialogController::SetLoopCount(int32_t count)
{
    if (m_view) m_view->SetLoopCount(count);
}

void ProgressDialogController::SetPluralPrintMode(bool plural)
{
    m_pluralPrintMode = true;
    if (m_view) m_view->SetPluralPrintMode(plural);
}

void ProgressDialogController::StartProgress()
{
    if (m_xmpMode)
        m_view->StartXmp();
    else
        m_view->Start(m_batchMode);
    UpdateControls();
}

void ProgressDialogController::StartApplyingProgress()
{
    m_view->StartApplying(m_applySettingsMode);
    UpdateControls();
}

void ProgressDialogController::StartMoveFiles()
{
    m_view->StartMoveFiles(m_moveFiles);
    UpdateControls();
}

void ProgressDialogController::StartCopyFiles()
{
    m_view->StartCopyFiles(m_copyFiles);
    UpdateControls();
}

void ProgressDialogController::StartRotateFiles()
{
    // The view follows a rotation's file events as it follows a move's.
    m_view->StartMoveFiles(m_rotateFiles);
    UpdateControls();
}

bool ProgressDialogController::IsAborted() const { return m_view && (m_view->IsAborted() || m_view->IsFailed()); }

void ProgressDialogController::ReceiveAbort()
{
    m_buttonAbort->setEnabled(false);
    if (m_view) m_view->Abort();
}

void ProgressDialogController::ReceiveClose()
{
    // Hiding the window ends the modal run it is in.
    if (m_plug) m_plug->Detach();
    m_window->hide();
}

void ProgressDialogController::LeaveForQuit()
{
    if (m_buttonAbort->isVisible() && m_buttonAbort->isEnabled())
        ReceiveAbort();
    else if (m_buttonClose->isVisible() && m_buttonClose->isEnabled())
        ReceiveClose();
}

void ProgressDialogController::ReleaseView()
{
    if (m_plug) m_plug->Detach();
    if (m_view) m_view->DetachAndRelease();
    m_view = nullptr;
}

void ProgressDialogController::OnNotification(const XpSharedPtr<BfNotification>& notification)
{
    switch (notification->GetCode()) {
    case bfNotificationOperationStarts:
    case bfNotificationProgressNextStep:
    case bfNotificationProgressNextFile:
    case bfNotificationFileMoveStarts:  // a move's, copy's or rotation's next file: named as it starts
        UpdateControls();
        break;
    case bfNotificationPrintNextFile:
        if (m_pluralPrintMode) {
            const auto* carried = dynamic_cast<const BfThumbnailNotificationObject*>(notification->GetData().get());
            if (carried && !carried->GetText().IsEmpty())
                m_curDocName = QString::fromUtf8(carried->GetText().GetBuffer());
        }
        UpdateControls();
        break;
    case bfNotificationProgressLogLine: {
        // A log line whose data is not a text is ignored.
        const auto* line = dynamic_cast<const BfThumbnailNotificationObject*>(notification->GetData().get());
        if (line) AppendLog(QString::fromUtf8(line->GetText().GetBuffer()), notification->GetSender().get() != nullptr);
        break;
    }
    case bfNotificationProgressLastFile:
    case bfNotificationAbortRequested:
    case bfNotificationWriterGaveUp:
    case bfNotificationProgressErrorPrompt:
    case bfNotificationBatchFinished:
    case bfNotificationFileMovesEnded:
    case bfNotificationXmpExportFinished:
    case bfNotificationLightboxRunEnded:
        if (m_ended || m_endTimer != 0) break;
        if (m_moveFiles || m_copyFiles) {
            // The last state stays readable for a moment before the dialog goes.
            UpdateControls();
            m_endTimer = KitGetClock().Schedule(kMoveCopyEndDelayMs, [this] {
                m_endTimer = 0;
                EndProgress();
            });
        } else {
            EndProgress();
        }
        break;
    default:
        break;
    }
}

void ProgressDialogController::UpdateProgress()
{
    if (!m_view || m_view->IsAborted() || m_view->IsFailed()) return;
    const double percent = m_view->GetProgress();
    m_progress->setValue(m_progress->minimum() +
                         int((m_progress->maximum() - m_progress->minimum()) * percent / 100.0 + 0.5));
    m_textProgress->setText(PercentFormat(percent));
}

void ProgressDialogController::UpdateControls()
{
    if (!m_baseKey.empty() && m_view) {
        if (m_rotateFiles)
            m_window->setWindowTitle(Text("Strings/CopyFile/Rotate"));
        else if (m_moveFiles)
            m_window->setWindowTitle(Text("Strings/CopyFile/Move"));
        else if (m_copyFiles)
            m_window->setWindowTitle(Text("Strings/CopyFile/Copy"));
        else if (m_xmpMode)
            m_window->setWindowTitle(Text("MenuThumbnail/File/OutputXmp"));
        else
            m_window->setWindowTitle(Text(m_baseKey + "/Progress/Title"));

        QString message;
        if (const XpSharedPtr<BfDocument> document = m_view->GetDocument<BfDocument>()) {
            XpStringT<char> name = document->GetFileName();
            bool writing = false;
            if (m_view->GetPatternBeginCode(m_view->GetPatternIndex()) == bfNotificationDocumentWrite) {
                writing = true;
                if (const XpSharedPtr<BfDocumentWriter> writer = document->GetWriter())
                    name = XpGetFileName(writer->GetTargetPath());
            }
            const QString shown = QString::fromUtf8(name.GetBuffer());
            if (m_rotateFiles)
                message = Text("Strings/CopyFile/Rotate") + shown;
            else if (m_moveFiles)
                message = Text("Strings/CopyFile/Move") + shown;
            else if (m_copyFiles)
                message = Text("Strings/CopyFile/Copy") + shown;
            else if (m_xmpMode)
                message = QString::fromUtf8(BfFormatMessage("Messages/Xmp/Processing", name).GetBuffer());
            else
                message = QString::fromUtf8(
                    BfFormatMessage((m_baseKey + (writing ? "/Progress/1" : "/Progress/0")).c_str(), name).GetBuffer());
        }
        if (m_pluralPrintMode)
            message = QString::fromUtf8(
                BfFormatMessage("Messages/Batch/Proccessing", m_curDocName.toUtf8().constData()).GetBuffer());
        m_textMessage->setText(message);
    }
    UpdateProgress();
    // The XMP export writes its next file when the dialog has shown this one.
    if (m_xmpMode && BfIsApplicationCreated())
        BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
            XpSharedPtr<BfDocumentObject>(), bfNotificationXmpNextFile, XpSharedPtr<BfObject>(), false, true)));
}

void ProgressDialogController::AppendLog(const QString& text, bool fromDocument)
{
    if (!m_showLog) return;
    const int64_t now = KitGetClock().NowMs();
    m_logBatch.Add(fromDocument ? QStringLiteral("- ") + text : text, now);
    if (!m_logTimer->IsActive()) m_logTimer->Start(std::max<int64_t>(0, m_logBatch.DueMs() - now));
}

void ProgressDialogController::ShowLogLines()
{
    const int64_t now = KitGetClock().NowMs();
    const std::vector<QString> lines = m_logBatch.Take(now);
    if (!lines.empty()) {
        m_tableLog->addItems(QStringList(lines.begin(), lines.end()));
        m_tableLog->scrollToBottom();
    }
    if (m_logBatch.Waiting() > 0) m_logTimer->Start(std::max<int64_t>(0, m_logBatch.DueMs() - now));
}

void ProgressDialogController::EndProgress()
{
    m_ended = true;
    const bool aborted = IsAborted();
    if ((m_batchMode || m_xmpMode) && !aborted) {
        // The dialog stays for reading the log; Close takes Abort's place.
        m_buttonAbort->hide();
        m_buttonAbort->setEnabled(false);
        m_buttonClose->setGeometry(m_abortRect);
        m_buttonClose->setEnabled(true);
        m_buttonClose->show();
        m_buttonClose->setDefault(true);
        m_buttonClose->setFocus();
        m_progress->setValue(m_progress->maximum());
        m_textProgress->setText(PercentFormat(100.0));
        m_textMessage->clear();
        return;
    }
    if (m_view) {
        m_view->End();
        m_view->SetDocument(XpSharedPtr<BfDocumentObject>());
    }
    if (m_plug) m_plug->Detach();
    m_window->hide();
}

bool BmRotateSelectedFiles(CBcThumbnailBrowser* browser, int32_t quarterTurns)
{
    KitCheckMainThread("BmRotateSelectedFiles");
    if (!browser || browser->IsRotating()) return false;
    // The dialog listens before the first file is turned, so that it sees
    // every file and the end even of a rotation that is over at once.
    std::shared_ptr<ProgressDialogController> progress(ProgressDialogController::CreateWindow().release());
    if (progress) {
        progress->Initialize();
        progress->SetCommandType(bfNotificationMoveCopyFiles);
        progress->SetLoopCount(std::max(1, int32_t(browser->GetSelectionCount())));
        const BfViewProgress::ProgressPattern pattern{bfNotificationMoveCopyFiles, bfNotificationFileMoved, 1.0};
        progress->SetProgressPattern(&pattern, 1);
        progress->SetRotateFilesMode(true);
        progress->StartRotateFiles();
    }
    if (!browser->RotateSelectedItems(quarterTurns)) return false;
    if (progress)
        (void)KitGetClock().Schedule(kRotationProgressDelayMs, [progress] {
            if (!progress->IsEnded()) (void)KitRunModal(progress->Window());
        });
    return true;
}
