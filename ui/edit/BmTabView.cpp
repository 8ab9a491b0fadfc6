#include "ui/edit/BmTabView.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>

#include <algorithm>

#include "document/commands/BfCommandHistory.h"
#include "document/manager/BfDocumentManager.h"
#include "document/writer/BfDocumentWriter.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfStatisticsManager.h"
#include "framework/cache/BfEditViewCacheManager.h"
#include "framework/config/BfConfiguration.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/notify/BfNotificationManager.h"
#include "framework/strings/BfMessages.h"
#include "ui/edit/BmTabSlipView.h"
#include "ui/edit/BmTabStripRules.h"
#include "ui/core/ProgressDialogController.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitModal.h"
#include "ui/core/BmDocumentController.h"
#include "ui/core/BmSaveQuestions.h"
#include "ui/kit/KitPaths.h"

namespace rules = BmTabStripRules;

namespace {

constexpr int32_t kClosingCode = 10003;
constexpr int64_t kSlideStepMs = 20;  // 10 steps over the 0.2 s

QString Text(const char* key) { return QString::fromUtf8(BfGetString(key).GetBuffer()); }
// Paths keep their bytes, names that are no UTF-8 included.
QString Path(const XpStringT<char>& path) { return KitPathFromXp(path); }

// Ends the write-back's progress window once the writer has finished or
// given up, whatever the window's own progress steps saw of it. Told on a
// delivery thread; the window is touched only on the main thread, and only
// while the write-back still shows it.
class WriteEndWatcher final : public IBfNotificationObserver {
public:
    WriteEndWatcher(const BfDocument* document, QWidget* window)
        : m_document(document), m_window(window), m_showing(std::make_shared<bool>(true))
    {
    }
    // Main thread: the window goes; calls still queued leave it alone.
    ~WriteEndWatcher() override { *m_showing = false; }
    void OnNotification(XpSharedPtr<BfNotification> notification) override
    {
        const int32_t code = notification->GetCode();
        if (code != bfNotificationOperationFinishedFile && code != bfNotificationWriterGaveUp) return;
        if (notification->GetSender().get() != static_cast<const BfDocumentObject*>(m_document)) return;
        KitPostToMainThread([window = m_window, showing = m_showing] {
            if (*showing && KitModalWindow() == window) window->hide();
        });
    }

private:
    const BfDocument* const m_document;
    QWidget* const m_window;
    const std::shared_ptr<bool> m_showing;  // read and written on the main thread only
};

// Shows the progress of a write-back that has started, modally, until it ends.
void ShowWriteBackProgress(XpSharedPtr<BfDocument>* document)
{
    if (!document || !*document) return;
    const std::unique_ptr<ProgressDialogController> progress = ProgressDialogController::CreateWindow();
    if (!progress) return;
    progress->Initialize();
    progress->SetCommandType(kClosingCode);
    progress->SetDocument(*document);
    progress->SetLoopCount(1);
    if ((*document)->GetDocumentType() == kBfDocumentTypeRaw) {
        const BfViewProgress::ProgressPattern pattern{kClosingCode, bfNotificationOperationFinishedFile, 1.0};
        progress->SetProgressPattern(&pattern, 1);
    }
    WriteEndWatcher watcher(document->get(), progress->Window());
    BfNotificationManager* notifications = BfIsApplicationCreated() ? BfGetNotificationManager() : nullptr;
    if (notifications) notifications->AddObserver(&watcher, bfNotificationTypeInternal);
    progress->StartProgress();
    const XpSharedPtr<BfDocumentWriter> writer = (*document)->GetWriter();
    const XpSharedPtr<IBfDocumentWriterImpl> job =
        writer ? writer->GetImplementation() : XpSharedPtr<IBfDocumentWriterImpl>();
    if (job && !job->IsFinished()) (void)KitRunModal(progress->Window());
    if (notifications) notifications->RemoveObserverFromAll(&watcher);
}

}  // namespace

// ------------------------------------------------------------ the strip

BmTabView::BmTabView(QWidget* parent) : QWidget(parent), m_slideTimer(std::make_unique<KitTimer>([this] { StepSlide(); }))
{
    setObjectName(QStringLiteral("tabView"));
    setMinimumHeight(rules::kTabHeight);
}

BmTabView::~BmTabView() = default;

void BmTabView::SetButtons(QAbstractButton* leftHome, QAbstractButton* left, QAbstractButton* right,
                           QAbstractButton* rightHome)
{
    m_leftHomeButton = leftHome;
    m_leftButton = left;
    m_rightButton = right;
    m_rightHomeButton = rightHome;
    EnableButtons();
}

int BmTabView::Capacity() const { return rules::Capacity(width()); }

BmTabSlipView* BmTabView::GetTabByIndex(int index) const
{
    return index >= 0 && index < GetTabCount() ? m_tabs[static_cast<size_t>(index)] : nullptr;
}

BmTabSlipView* BmTabView::GetTabByPath(const XpStringT<char>& path) const
{
    const QString wanted = Path(path);
    for (auto it = m_tabs.rbegin(); it != m_tabs.rend(); ++it)
        if ((*it)->getOrgPath() == wanted) return *it;
    return nullptr;
}

int BmTabView::IndexOf(const BmTabSlipView* tab) const
{
    const auto it = std::find(m_tabs.begin(), m_tabs.end(), tab);
    return it == m_tabs.end() ? -1 : static_cast<int>(it - m_tabs.begin());
}

bool BmTabView::IsShown(const BmTabSlipView* tab) const
{
    if (!tab || !m_hooks.shown) return false;
    const QString shown = m_hooks.shown();
    return !shown.isEmpty() && tab->getOrgPath() == shown;
}

int BmTabView::GetSelectionByIndex() const
{
    for (size_t i = 0; i < m_tabs.size(); ++i)
        if (IsShown(m_tabs[i])) return static_cast<int>(i);
    return -1;
}

void BmTabView::ShowSelection()
{
    for (BmTabSlipView* tab : m_tabs) tab->ShowSelected();
}

void BmTabView::AddTab(const XpSharedPtr<BfDocSummary>& summary)
{
    BfDocumentManager* manager = BfDocumentManager::Get();
    // Only for a summary the document manager has just taken on.
    if (!manager || manager->GetSummaryCount() <= static_cast<unsigned>(GetTabCount())) return;
    if (BfIsApplicationCreated())
        if (BfStatisticsManager* statistics = BfGetApplication()->GetStatisticsManager()) statistics->CountEdit(1);
    if (!summary) return;
    BmTabSlipView* tab = BmTabSlipView::Create(this, summary);
    if (!tab) {
        manager->RemoveSummary(summary);
        return;
    }
    tab->show();
    m_tabs.push_back(tab);
    // Selected when its picture is the one in view; either way the new tab
    // slides in at the right end of the visible window.
    ShowSelection();
    m_topIndex = rules::TopIndexToShow(GetTabCount() - 1, m_topIndex, Capacity());
    RearrangeTabs(false, 0);
}

bool BmTabView::ReadTab(BmTabSlipView* tab)
{
    const QString path = tab->getOrgPath();
    if (!m_hooks.read || !m_hooks.read(path)) {
        DeleteTab(tab, true);
        return false;
    }
    return true;
}

// Selecting a tab is reading its picture into view: the tab drawn selected
// is then the one of whatever picture is in view, the tab's own when it was
// read, else the one that stayed (a failed read closes the tab, or keeps it
// with its edits when the user says so, and shows no other tab's picture).
void BmTabView::ChangeSelection(BmTabSlipView* tab, bool readFile)
{
    if (readFile && ReadTab(tab)) {
        if (BfEditViewCacheManager* cache = BfIsApplicationCreated() ? BfGetApplication()->GetEditViewCacheManager() : nullptr) {
            const BfCommandHistory* history = tab->getDocSummary()->GetCommandHistory();
            cache->RestoreView(tab->getDocSummary()->GetDocumentPath(), history ? history->GetUndoCount() : 0);
        }
        if (m_hooks.redraw) m_hooks.redraw();
    }
    ShowSelection();
}

void BmTabView::ChangeSelectionByIndex(int index, bool readFile)
{
    BmTabSlipView* chosen = GetTabByIndex(index);
    if (!chosen) return;
    if (readFile && ReadTab(chosen) && m_hooks.redraw) m_hooks.redraw();
    ShowSelection();
}

bool BmTabView::ChangeSelectionByPath(const XpStringT<char>& path, bool reading)
{
    BmTabSlipView* chosen = GetTabByPath(path);
    bool found = chosen != nullptr;
    if (found && reading) found = ReadTab(chosen);
    ShowSelection();
    return found;
}

void BmTabView::NextImage()
{
    const int next = rules::NextIndex(GetSelectionByIndex(), GetTabCount());
    if (next < 0) return;
    GetTabByIndex(next)->setSelection(true, true);
    (void)ChangeTopIndexToShowSelection();
    RearrangeTabs(true, 0);
}

void BmTabView::PrevImage()
{
    const int previous = rules::PreviousIndex(GetSelectionByIndex(), GetTabCount());
    if (previous < 0) return;
    GetTabByIndex(previous)->setSelection(true, true);
    (void)ChangeTopIndexToShowSelection();
    RearrangeTabs(true, 0);
}

void BmTabView::SetSlipNeedsDisplay(const XpSharedPtr<BfDocSummary>& summary)
{
    for (auto it = m_tabs.rbegin(); it != m_tabs.rend(); ++it)
        if ((*it)->getDocSummary().get() == summary.get()) {
            (*it)->update();
            return;
        }
}

void BmTabView::ReloadThumbnail(const XpStringT<char>& oldPath, const XpSharedPtr<BfDocSummary>& summary)
{
    // The tab keeps its summary, which now names the saved file; a tab still
    // found under the old path takes the new summary.
    BmTabSlipView* tab = summary ? GetTabByPath(summary->GetDocumentPath()) : nullptr;
    if (!tab) tab = GetTabByPath(oldPath);
    if (!tab) return;
    if (summary && tab->getDocSummary().get() != summary.get()) tab->setDocSummary(summary);
    tab->reloadThumbnail();
}

void BmTabView::DeleteTab(BmTabSlipView* tab, bool rearrange)
{
    if (IndexOf(tab) < 0) return;
    BfDocumentManager* manager = BfDocumentManager::Get();
    const XpSharedPtr<BfDocSummary> summary =
        manager ? manager->FindSummary(tab->getDocSummary()->GetDocumentPath()) : XpSharedPtr<BfDocSummary>();
    if (summary && BmHasEditsToSave(summary.get())) {
        switch (BmAskToSaveChanges(summary->GetFileName(), bfPromptCancel | bfPromptYes | bfPromptNo)) {
        case bfPromptYes:
            // Asked as a Save of the picture in view asks. A failed or refused
            // write keeps the tab and the summary; a picture saved under
            // another name was shown for it and closed, tab and all.
            if (BmSaveTabBeforeClosing(summary, &ShowWriteBackProgress) != BmTabSaved::kWrittenBack) return;
            break;
        case bfPromptNo: manager->RemoveSummary(summary); break;
        default: return;
        }
    } else if (summary) {
        manager->RemoveSummary(summary);
    }
    RemoveClosedTab(tab, rearrange);
}

void BmTabView::RemoveClosedTab(BmTabSlipView* tab, bool rearrange)
{
    // The answer may have taken a while: the tab may be gone meanwhile.
    const int index = IndexOf(tab);
    if (index < 0) return;
    const int shown = GetSelectionByIndex();
    RemoveTab(tab);
    if (rearrange) {
        // The strip keeps the picture in view on screen; when that was the
        // closed tab's, the neighbour the next picture comes from.
        const int now = GetSelectionByIndex();
        const int capacity = Capacity();
        const int old = m_topIndex;
        if (now >= 0)
            m_topIndex = rules::TopIndexToShow(now, m_topIndex, capacity);
        else if (index == shown)
            m_topIndex = rules::TopIndexToShow(rules::SelectedAfterDelete(shown, index, true, GetTabCount()), m_topIndex,
                                               capacity);
        else
            m_topIndex = rules::ClampTopIndex(m_topIndex, GetTabCount(), capacity);
        RearrangeTabs(true, m_topIndex - old);
    }
    if (!m_bAvoidChangeMode && m_tabs.empty() && m_hooks.changeViewMode)
        m_hooks.changeViewMode(BfGetDefaultViewMode() == 2 ? 2 : 1);
}

void BmTabView::RemoveTab(BmTabSlipView* tab)
{
    m_tabs.erase(std::find(m_tabs.begin(), m_tabs.end(), tab));
    std::erase_if(m_slides, [tab](const Slide& slide) { return slide.tab == tab; });
    tab->hide();
    // Its own click may be what closes it.
    tab->deleteLater();
}

void BmTabView::DeleteTabForCurrentDoc()
{
    BfDocumentManager* manager = BfDocumentManager::Get();
    const XpSharedPtr<BfDocument> current = manager ? manager->GetCurrentDocument() : XpSharedPtr<BfDocument>();
    if (!current) return;
    BmTabSlipView* tab = GetTabByPath(current->GetDocumentPath());
    if (!tab) return;
    (void)manager->CloseCurrentDocument(current);
    // Closed without a question: whoever closes it has asked, or means to
    // drop its edits.
    if (const XpSharedPtr<BfDocSummary> summary = manager->FindSummary(current->GetDocumentPath())) {
        summary->SetEdited(false);
        manager->RemoveSummary(summary);
    }
    RemoveClosedTab(tab, true);
}

void BmTabView::DeleteTabForPath(const XpStringT<char>& path, unsigned index)
{
    BmTabSlipView* tab = GetTabByIndex(static_cast<int>(index));
    if (!tab || tab->getOrgPath() != Path(path)) return;
    RemoveTab(tab);
}

int BmTabView::ChangeTopIndexToShowSelection()
{
    const int selected = GetSelectionByIndex();
    if (selected < 0) return 0;
    const int old = m_topIndex;
    m_topIndex = rules::TopIndexToShow(selected, m_topIndex, Capacity());
    return m_topIndex - old;
}

void BmTabView::RearrangeTabs(bool wholeRow, int difference)
{
    FinishSlide();
    const int count = GetTabCount();
    const int capacity = Capacity();
    m_HiddenInLeft = m_HiddenInRight = false;
    m_showNumber = 0;
    const rules::Range range = rules::RearrangeRange(count, m_topIndex, difference, capacity, wholeRow);
    for (int i = range.begin; i < range.end; ++i) {
        if (rules::SkipsIndex(i, m_topIndex, difference, capacity)) continue;
        if (i < m_topIndex)
            m_HiddenInLeft = true;
        else if (i > m_topIndex + capacity - 1)
            m_HiddenInRight = true;
        BmTabSlipView* tab = m_tabs[static_cast<size_t>(i)];
        const QRect end = rules::RestingFrame(i, m_topIndex);
        if (tab->geometry() != end || tab->isHidden()) {
            tab->show();
            m_slides.push_back({tab, tab->geometry(), end});
        }
        ++m_showNumber;
    }
    if (!m_slides.empty()) {
        if (KitAnimationsEnabled()) {
            m_slideStart = KitGetClock().NowMs();
            m_slideTimer->Start(kSlideStepMs, true);
        } else {
            FinishSlide();
        }
    }
    EnableButtons();
}

bool BmTabView::IsSliding() const { return !m_slides.empty(); }

void BmTabView::StepSlide()
{
    const double t = std::min(1.0, double(KitGetClock().NowMs() - m_slideStart) / rules::kSlideMs);
    if (t >= 1.0) {
        FinishSlide();
        return;
    }
    // Ease in and out.
    const double eased = t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
    for (const Slide& slide : m_slides) {
        const auto mix = [eased](int a, int b) { return a + int((b - a) * eased + (b > a ? 0.5 : -0.5)); };
        slide.tab->setGeometry(mix(slide.from.x(), slide.to.x()), mix(slide.from.y(), slide.to.y()),
                               slide.to.width(), slide.to.height());
    }
}

void BmTabView::FinishSlide()
{
    m_slideTimer->Stop();
    for (const Slide& slide : m_slides) slide.tab->setGeometry(slide.to);
    m_slides.clear();
}

void BmTabView::EnableButtons()
{
    for (QAbstractButton* button : {m_leftHomeButton, m_leftButton})
        if (button) button->setEnabled(m_HiddenInRight);
    for (QAbstractButton* button : {m_rightButton, m_rightHomeButton})
        if (button) button->setEnabled(m_HiddenInLeft);
}

void BmTabView::slideLeft()
{
    if (m_topIndex + Capacity() >= GetTabCount()) return;
    ++m_topIndex;
    RearrangeTabs(true, 0);
}

void BmTabView::slideRight()
{
    if (m_topIndex <= 0) return;
    --m_topIndex;
    RearrangeTabs(true, 0);
}

void BmTabView::slideLeftEnd()
{
    m_topIndex = std::max(0, GetTabCount() - Capacity());
    RearrangeTabs(true, 0);
}

void BmTabView::slideRightEnd()
{
    m_topIndex = 0;
    RearrangeTabs(true, 0);
}

void BmTabView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int count = GetTabCount();
    if (count == 0) return;
    const int capacity = Capacity();
    m_HiddenInRight = count > m_topIndex + capacity;
    m_showNumber = m_HiddenInRight ? capacity : count - m_topIndex;
    for (QAbstractButton* button : {m_leftHomeButton, m_leftButton})
        if (button) button->setEnabled(m_HiddenInRight);
    if (capacity != m_tabsOnScreen) {
        // A strip that was hidden (and narrow) may have scrolled its
        // selection out of reach: wider now, it shows what it holds.
        m_topIndex = rules::ClampTopIndex(m_topIndex, count, capacity);
        RearrangeTabs(true, 0);
        m_tabsOnScreen = capacity;
    }
}

void BmTabView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(QRect(QPoint(0, 0), size()), QColor::fromRgbF(0.75, 0.75, 0.75));
}

QMenu* BmTabView::MakeListMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("selectmenu"));
    for (int i = 0; i < GetTabCount(); ++i) {
        QAction* item = menu->addAction(m_tabs[static_cast<size_t>(i)]->getTitle(), this, [this, i] { ExecuteSelect(i); });
        item->setCheckable(true);
        item->setChecked(IsShown(m_tabs[static_cast<size_t>(i)]));
    }
    return menu;
}

void BmTabView::ExecuteSelect(int index)
{
    BmTabSlipView* tab = GetTabByIndex(index);
    if (!tab) return;
    tab->setSelection(true, true);
    ShowSelectedTab();
}

void BmTabView::ShowSelectedTab()
{
    const int difference = ChangeTopIndexToShowSelection();
    RearrangeTabs(true, difference);
    update();
}

// ------------------------------------------------------------ list button

BmTabSelectView::BmTabSelectView(BmTabView* strip, QWidget* parent) : QWidget(parent), m_tabView(strip)
{
    setToolTip(Text("Strings/ToolTips/TabList"));
}

void BmTabSelectView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(QRect(QPoint(0, 0), size()), QColor::fromRgbF(0.9, 0.9, 0.9));
    const QPixmap arrow = BmTabImage(QStringLiteral("tab_controll_arrow_normal"), size());
    painter.drawPixmap(0, 0, arrow);
}

void BmTabSelectView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_tabView) return;
    QMenu* menu = m_tabView->MakeListMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPosition().toPoint());
}

// ------------------------------------------------------------ the bar

namespace {

// A scroll button: its image, 36 x 44.
class TabScrollButton final : public QAbstractButton {
public:
    TabScrollButton(const char* image, const char* toolTipKey, QWidget* parent)
        : QAbstractButton(parent), m_image(QString::fromLatin1(image))
    {
        setFixedSize(36, 44);
        if (toolTipKey) setToolTip(Text(toolTipKey));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (!isEnabled()) painter.setOpacity(0.35);
        painter.drawPixmap(rect(), BmTabImage(m_image, size()));
    }

private:
    QString m_image;
};

}  // namespace

BmTabBar::BmTabBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("tabBar"));
    setFixedHeight(44);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_strip = new BmTabView(this);
    // The pair left of the strip reveals the tabs hidden on its left.
    m_rightHome = new TabScrollButton("tab_controll_left_normal", nullptr, this);
    m_right = new TabScrollButton("tab_controll_left_normal", "Strings/ToolTips/TabLeftScroll", this);
    m_left = new TabScrollButton("tab_controll_right_normal", "Strings/ToolTips/TabRightScroll", this);
    m_leftHome = new TabScrollButton("tab_controll_right_normal", nullptr, this);
    // The window shows one scroll button a side; the end buttons stay for
    // whoever places them.
    m_rightHome->hide();
    m_leftHome->hide();
    m_select = new BmTabSelectView(m_strip, this);
    m_select->setFixedSize(18, 44);
    row->addWidget(m_right);
    row->addWidget(m_strip, 1);
    row->addWidget(m_left);
    row->addWidget(m_select);
    m_strip->SetButtons(m_leftHome, m_left, m_right, m_rightHome);
    connect(m_left, &QAbstractButton::clicked, m_strip, [this] { m_strip->slideLeft(); });
    connect(m_leftHome, &QAbstractButton::clicked, m_strip, [this] { m_strip->slideLeftEnd(); });
    connect(m_right, &QAbstractButton::clicked, m_strip, [this] { m_strip->slideRight(); });
    connect(m_rightHome, &QAbstractButton::clicked, m_strip, [this] { m_strip->slideRightEnd(); });
}
