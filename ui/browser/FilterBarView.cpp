/*
 * Turns clicks on a row of toggles, a combo box and a clear button into numbered filter commands,
 * and draws the counts that result. The view passes each event to its model, which updates its own
 * state and sends a command through the browser link; the view then copies the selected index back
 * into the combo and repaints. The model's indexes, button points and text positions are y-up, so
 * the view converts mouse points and frames at its edge. On each paint the waiting link must be
 * placed before the count texts, because its right end limits where they may start.
 */
#include "ui/browser/FilterBarView.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <utility>

#include "browser/loaders/CBcThumbnailPropertyLoader.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "framework/app/BfApplication.h"
#include "framework/strings/BfMessages.h"
#include "ui/core/BrowserViewSupport.h"
#include "ui/kit/KitGeometry.h"

namespace {

const char* const kSeparator = "-------------------------";

QString Utf8(const XpStringT<char>& text) { return QString::fromUtf8(text.GetBuffer()); }

}  // namespace

// --- the browser link

void FilterBarBrowserLink::SetFilter(int32_t command) { m_browser->SetFilter(command); }
void FilterBarBrowserLink::ClearFilter() { m_browser->ClearFilter(); }
void FilterBarBrowserLink::SetModelFilterName(const XpStringT<char>& name)
{
    // The name is set on the class, not through m_browser, so it is not kept per link. The filter
    // command carries only a number, so the name has to be in place before command 16 is sent.
    CBcThumbnailBrowser::SetModelFilterName(name);
}
void FilterBarBrowserLink::SetLensFilterName(const XpStringT<char>& name)
{
    CBcThumbnailBrowser::SetLensFilterName(name);
}
int32_t FilterBarBrowserLink::GetShownCount() { return m_browser->GetItemCount(); }
int32_t FilterBarBrowserLink::GetTotalCount() { return m_browser->GetTotalItemCount(); }
int32_t FilterBarBrowserLink::GetSelectedCount() { return m_browser->GetSelectionCount(); }

bool FilterBarBrowserLink::IsFiltered()
{
    // Property filters 0 and 4, and values outside 4 to 18, let every item through.
    const int32_t property = m_browser->GetPropertyFilter();
    return (property >= 5 && property <= 18) || m_browser->GetLabelFilterMask() != 0 ||
           m_browser->GetRawOnlyFilter() == CBcThumbnailBrowser::kFilterRawOnly;
}
int32_t FilterBarBrowserLink::GetWaitingCount() { return m_browser->GetWaitingCount(); }
void FilterBarBrowserLink::LetWaitingIn() { m_browser->LetWaitingIn(); }
std::vector<XpStringT<char>> FilterBarBrowserLink::GetModelNames()
{
    return CBcThumbnailPropertyLoader::GetModelNames();
}
std::vector<XpStringT<char>> FilterBarBrowserLink::GetLensNames() { return CBcThumbnailPropertyLoader::GetLensNames(); }

// --- the model

FilterBarModel::FilterBarModel() : m_images(new BcPixmapButtonManager(BcPixmapButtonManager::kModeFilter))
{
    // Image columns count from 1 while m_buttons counts from 0, so red is column 1 at index 0 and
    // RAW is column 5 at index 4. The buttons keep a raw pointer to m_images, which is declared
    // before them and so is destroyed after them.
    for (int32_t column = 1; column <= kButtonCount; ++column) {
        m_buttons.push_back(std::make_unique<CBcPixmapButton>(CBcPixmapButton::kKindToggle, column));
        m_buttons.back()->SetButtonManager(m_images.get());
    }
    BuildFixedEntries();
}

void FilterBarModel::BuildFixedEntries()
{
    // A row's place in this table is its combo index. ValidateFilter and UpdateControl rely on
    // that order, so a row added or moved here changes what they mean. The separator at index 1
    // gets no entry in the action map, which leaves 11 actions for 12 rows.
    static const struct {
        const char* key;
        int32_t action;
    } kFixed[kFixedEntryCount] = {
        {"MenuThumbnail/Tool/NoFilter", 4},
        {nullptr, kNoAction},
        {"MenuThumbnail/Tool/FindUnrated", 5},
        {"MenuThumbnail/Tool/FindOneStarOrMore", 11},
        {"MenuThumbnail/Tool/FindTwoStarOrMore", 12},
        {"MenuThumbnail/Tool/FindThreeStarOrMore", 13},
        {"MenuThumbnail/Tool/FindFourStarOrMore", 14},
        {"MenuThumbnail/Tool/FindOneStar", 6},
        {"MenuThumbnail/Tool/FindTwoStars", 7},
        {"MenuThumbnail/Tool/FindThreeStars", 8},
        {"MenuThumbnail/Tool/FindFourStars", 9},
        {"MenuThumbnail/Tool/FindFiveStars", 10},
    };
    m_entries.clear();
    m_fixedActions.clear();
    for (int32_t i = 0; i < kFixedEntryCount; ++i) {
        Entry entry;
        entry.text = kFixed[i].key ? BfGetString(kFixed[i].key) : XpStringT<char>(kSeparator);
        entry.action = kFixed[i].action;
        if (entry.action != kNoAction) m_fixedActions[i] = entry.action;
        m_entries.push_back(entry);
    }
    m_actions = m_fixedActions;
}

void FilterBarModel::SetBrowser(IFilterBarBrowser* browser) { m_browser = browser; }

int32_t FilterBarModel::ActionOf(int32_t index) const
{
    // Separators are not stored in the map, so they and indexes outside the combo both end up as
    // kNoAction.
    const auto found = m_actions.find(index);
    return found == m_actions.end() ? kNoAction : found->second;
}

// Cuts the list back to the fixed entries and appends the model block, then the lens block. With
// two models and one lens, 12 is a separator, 13 no model, 14 and 15 the models, 16 a separator,
// 17 no lens and 18 the lens.
bool FilterBarModel::RebuildModelLensEntries()
{
    if (!NeedsModelLensRebuild()) return false;
    m_entries.resize(kFixedEntryCount);
    std::map<int32_t, int32_t> actions = m_fixedActions;
    const auto add = [&](const XpStringT<char>& text, int32_t action) {
        // The size before the push is the index the new entry is about to get, so the action must
        // be recorded first.
        if (action != kNoAction) actions[int32_t(m_entries.size())] = action;
        m_entries.push_back(Entry{text, action});
    };
    add(kSeparator, kNoAction);
    add(BfGetString("MenuThumbnail/Tool/FindNoModelName"), 15);
    for (const XpStringT<char>& model : m_browser->GetModelNames()) add(model, 16);
    add(kSeparator, kNoAction);
    add(BfGetString("MenuThumbnail/Tool/FindNoLensName"), 17);
    for (const XpStringT<char>& lens : m_browser->GetLensNames()) add(lens, 18);
    m_actions.swap(actions);
    // A shorter list can leave the selection past its end; -1 then makes the combo show no entry.
    if (m_selectedIndex >= int32_t(m_entries.size())) m_selectedIndex = -1;
    m_rebuildModelLens = false;
    return true;
}

void FilterBarModel::SendFilter(int32_t command)
{
    if (m_browser) m_browser->SetFilter(command);
}

// The returned index is what the combo must show, which differs from the one passed in when a
// separator was picked. Without a browser any index is accepted as it is and nothing is sent.
int32_t FilterBarModel::ChooseComboIndex(int32_t index)
{
    if (!m_browser) {
        m_selectedIndex = index;
        return index;
    }
    const int32_t action = ActionOf(index);
    if (action == kNoAction) {
        // A separator is not a choice.
        m_selectedIndex = m_currentComboSelectedIndex;
        return m_selectedIndex;
    }
    // Remembered so that a later pick of a separator can fall back to it.
    m_currentComboSelectedIndex = index;
    m_selectedIndex = index;
    // Rating actions are themselves the commands. The model and lens actions come in pairs that
    // share one command: 15 and 16 both send 16, 17 and 18 both send 18, and only the name set
    // beforehand tells them apart.
    if (action >= 4 && action <= 14) {
        SendFilter(action);
    } else if (action == 15 || action == 16) {
        m_browser->SetModelFilterName(action == 15 ? XpStringT<char>() : m_entries[size_t(index)].text);
        SendFilter(16);
    } else if (action == 17 || action == 18) {
        m_browser->SetLensFilterName(action == 17 ? XpStringT<char>() : m_entries[size_t(index)].text);
        SendFilter(18);
    }
    // Action 4 is the no-filter entry, the one choice that turns this flag off here.
    m_filterOther = action != 4;
    return index;
}

int32_t FilterBarModel::FindAction(int32_t action) const
{
    // The map is ordered by index, so the lowest match wins. Actions 16 and 18 are shared by all
    // models and all lenses, so for them this finds just the first model or lens; FindName is the
    // way to a particular one.
    for (const auto& [index, each] : m_actions)
        if (each == action) return index;
    return -1;
}

int32_t FilterBarModel::FindName(const XpStringT<char>& name) const
{
    // This searches the whole list from the top, fixed entries and separators included, so a name
    // that occurs twice gives its first index.
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].text.CompareNoCase(name.GetBuffer()) == 0) return int32_t(i);
    return -1;
}

void FilterBarModel::ValidateFilter(int32_t* kind, int32_t* index) const
{
    const int32_t selected = m_selectedIndex;
    // Index 13 is the no-model entry, right after the 12 fixed ones and a separator. Everything
    // below it, -1 included, is reported as a rating.
    if (selected < 13) {
        *kind = 0;
        *index = -1;
        return;
    }
    // The lens block starts at its no-lens entry, whose index depends on how many models there
    // are. With two models it is 17: selection 14 gives kind 1, index 1, and selection 18 gives
    // kind 2, index 1. Index 0 of either kind is the entry for a missing name.
    const int32_t noLens = std::max(FindName(BfGetString("MenuThumbnail/Tool/FindNoLensName")), 0);
    if (selected < noLens) {
        *kind = 1;
        *index = selected - 13;
    } else {
        *kind = 2;
        *index = selected - noLens;
    }
}

// Only presses the toggle; its value and the filter change in MouseUp, so the user can still drag
// off to back out.
int32_t FilterBarModel::MouseDown(const XpPointTemplate<long>& point)
{
    for (int32_t i = 0; i < kButtonCount; ++i) {
        if (!m_buttons[size_t(i)]->HitTest(point)) continue;
        if (BfStatisticsManager* statistics = BrowserStatistics()) {
            if (i == kRaw)
                statistics->CountViewFilterRawClick();
            else
                statistics->CountViewFilterLabelClick();
        }
        m_buttons[size_t(i)]->Press();
        return i;
    }
    return -1;
}

void FilterBarModel::MouseUp(const XpPointTemplate<long>& point)
{
    // The press is looked up from the buttons' own state, not from the point, so a toggle pressed
    // earlier is cancelled even when the mouse comes up elsewhere.
    for (int32_t i = 0; i < kButtonCount; ++i) {
        CBcPixmapButton& button = *m_buttons[size_t(i)];
        if (!button.IsPressed()) continue;
        if (!button.HitTest(point)) {
            button.Cancel();
            continue;
        }
        m_filterOther = true;
        // Release gives the toggle its new value, so IsOn must be read after it to send the right
        // command.
        button.Release();
        if (i == kRaw) {
            m_rawFilter = button.IsOn();
            SendFilter(m_rawFilter ? CBcThumbnailBrowser::kFilterRawOnly : CBcThumbnailBrowser::kFilterRawOnlyOff);
        } else {
            // Switching on sends the index, switching off its negative less one, because red is 0
            // and has no negative of its own. Red sends 0 or -1, blue 3 or -4.
            SendFilter(button.IsOn() ? i : -(i + 1));
        }
    }
}

// Brings the controls in line with a choice made in the menu. It sends no command to the browser,
// and types outside 0 to 5 change nothing.
void FilterBarModel::UpdateControl(int32_t type, int32_t value)
{
    if (type == 0) {
        // The menu's Show All, which takes RAW only off as well.
        ShowAllControls();
    } else if (type == 1) {
        m_filterOther = true;
        // The menu's values lie one below the combo's indexes: value 1 selects index 2, the
        // unrated entry.
        m_selectedIndex = value + 1;
    } else if (type >= 2 && type <= 5) {
        m_filterOther = true;
        CBcPixmapButton& button = *m_buttons[size_t(type - 2)];
        // SetOn changes the value and SetState the state that goes with it; the two are set
        // together wherever a toggle is changed without a click.
        button.SetOn(!button.IsOn());
        button.SetState(button.IsOn() ? 1 : 0);
    }
}

void FilterBarModel::ResetControls()
{
    // The loop stops at blue on purpose of the rule that RAW only outlives a reset;
    // ShowAllControls is the one that clears it.
    for (int32_t i = kRed; i <= kBlue; ++i) {
        m_buttons[size_t(i)]->SetOn(false);
        m_buttons[size_t(i)]->SetState(0);
    }
    m_selectedIndex = 0;
    m_filterOther = false;
}

void FilterBarModel::ShowAllControls()
{
    ResetControls();
    m_rawFilter = false;
    SetRawButtonState(false);
}

void FilterBarModel::Clear()
{
    // The controls are reset even without a browser; only the command to it is skipped.
    ShowAllControls();
    if (m_browser) m_browser->ClearFilter();
}

bool FilterBarModel::ButtonState(int32_t colour) const
{
    // The range is checked before the index is used, so RAW and values outside the colours read as
    // off.
    return colour >= kRed && colour <= kBlue && m_buttons[size_t(colour)]->IsOn();
}

// Changes the button alone. m_rawFilter and the browser's filter stay as they are; SetShowRawOnly
// and RunFilterRawFiles handle those, so a caller that wants all three in step must call all
// three.
void FilterBarModel::SetRawButtonState(bool on)
{
    m_buttons[kRaw]->SetOn(on);
    m_buttons[kRaw]->SetState(on ? 1 : 0);
}

void FilterBarModel::RunFilterRawFiles(bool on)
{
    SendFilter(on ? CBcThumbnailBrowser::kFilterRawOnly : CBcThumbnailBrowser::kFilterRawOnlyOff);
}

void FilterBarModel::PlaceButtons(int32_t comboY)
{
    // The last x, for RAW, holds only until LayOut moves that toggle to follow the bar's right
    // edge.
    static const long kX[kButtonCount] = {344, 384, 424, 464, 554};
    for (int32_t i = 0; i < kButtonCount; ++i)
        m_buttons[size_t(i)]->SetPosition(XpPointTemplate<long>(kX[i], comboY + 1));
}

void FilterBarModel::LayOut(int32_t viewWidth, int32_t comboY, bool haveCombo)
{
    m_buttons[kRaw]->SetPosition(XpPointTemplate<long>(viewWidth - 60, comboY));
    // With the combo at 4 the count texts stand at 9. Until this runs m_countY is 0, and the text
    // placing methods refuse to place anything.
    m_countY = haveCombo ? comboY + 5 : 5;
}

XpStringT<char> FilterBarModel::FilesText()
{
    if (!m_browser) return XpStringT<char>();
    const int32_t total = m_browser->GetTotalCount();
    if (total < 1) return XpStringT<char>();
    // "file" after a total of one, "files" after any other. While a filter
    // narrows the grid the text says how many of them it shows.
    const bool one = total == 1;
    // m_rawFilter is tested as well because it changes on the click itself, while IsFiltered asks
    // the browser for its own state.
    if (m_rawFilter || m_browser->IsFiltered())
        return BfFormatMessage(one ? "FilterBar/NumberOfOneFile" : "FilterBar/NumberOfFiles", m_browser->GetShownCount(),
                               total);
    return BfFormatMessage(one ? "FilterBar/TotalOfOneFile" : "FilterBar/TotalOfFiles", total);
}

XpStringT<char> FilterBarModel::SelectedText()
{
    if (!m_browser || m_browser->GetTotalCount() < 1) return XpStringT<char>();
    // The remembered number changes only when there are items to count; with an empty folder the
    // earlier one stays.
    m_selectedNum = m_browser->GetSelectedCount();
    return BfFormatMessage("FilterBar/SelectedFiles", m_selectedNum);
}

XpStringT<char> FilterBarModel::WaitingText()
{
    const int32_t waiting = m_browser ? m_browser->GetWaitingCount() : 0;
    if (waiting < 1) return XpStringT<char>();
    return BfFormatMessage(waiting == 1 ? "FilterBar/OneNewPictureWaits" : "FilterBar/NewPicturesWait", waiting);
}

void FilterBarModel::LetWaitingIn()
{
    if (m_browser) m_browser->LetWaitingIn();
}

bool FilterBarModel::WaitingTextX(int32_t viewWidth, int32_t w, int32_t* x)
{
    // Cleared before the fit test, so a link that is gone or does not fit reserves no room.
    // FilesTextX and SelectedTextX read this value and must therefore be called after this method.
    m_waitingRight = INT32_MIN;
    // Left of the RAW toggle, with the gap the count texts keep from it.
    if (w <= 0 || m_countY <= 0 || m_countsLeft + w > viewWidth - 70) return false;
    *x = m_countsLeft;
    m_waitingRight = m_countsLeft + w;
    return true;
}

namespace {
// Between the waiting link and a count text.
constexpr int32_t kWaitingGap = 10;
}  // namespace

bool FilterBarModel::FilesTextX(int32_t viewWidth, int32_t t, int32_t* x)
{
    // The text ends 70 left of the bar's right edge, 10 short of the RAW toggle. In a bar 1000
    // wide, a text of width 120 gives m_countX 860 and starts at 810, ending at 930.
    m_countX = viewWidth - 20 - t;
    const int32_t left = m_waitingRight == INT32_MIN ? m_countsLeft : m_waitingRight + kWaitingGap;
    if (m_countX <= 0 || m_countY <= 0 || m_countX - 50 < left) return false;
    *x = m_countX - 50;
    return true;
}

bool FilterBarModel::SelectedTextX(int32_t viewWidth, int32_t s, int32_t t, int32_t* x) const
{
    // Leaves 10 between this text and the files text. With a bar of 1000, s 100 and t 120, at is
    // 880 and the start 700, so it ends at 800 where the files text starts at 810.
    const int32_t at = viewWidth - 20 - s;
    const int32_t left = m_waitingRight == INT32_MIN ? m_countsLeft : m_waitingRight + kWaitingGap;
    if (at <= 0 || m_countY <= 0 || at - (t + 60) < left) return false;
    *x = at - (t + 60);
    return true;
}

// --- the view

namespace {
// The controls' frames, y-up in the bar.
constexpr int kComboX = 50, kComboY = 4, kComboWidth = 280, kComboHeight = 22;
constexpr int kCaptionX = 8, kCaptionHeight = 14;
constexpr int kClearX = 494;
// Between the clear button and a count text.
constexpr int kCountsGap = 10;
}  // namespace

FilterBarView::FilterBarView(QWidget* parent) : QWidget(parent)
{
    // The frames below are y-up within this height, so it is fixed before any of them is set.
    setFixedHeight(kHeight);
    setAutoFillBackground(true);
    resize(sizeHint());

    m_caption = new QLabel(Utf8(BfGetString("MenuThumbnail/Tool/Filter")), this);
    m_caption->setFont(BrowserFont(12));
    m_combo = new QComboBox(this);
    m_combo->setEditable(false);
    m_combo->setFont(BrowserFont(12));
    m_clear = new QPushButton(Utf8(BfGetString("MenuThumbnail/Tool/Clear")), this);
    m_clear->setFont(BrowserFont(12));

    KitSetFrame(m_combo, QRect(kComboX, kComboY, kComboWidth, kComboHeight));
    const int captionWidth = QFontMetrics(m_caption->font()).horizontalAdvance(m_caption->text()) + 10;
    KitSetFrame(m_caption, QRect(kCaptionX, kComboY + 5, captionWidth, kCaptionHeight));
    const int clearWidth = QFontMetrics(m_clear->font()).horizontalAdvance(m_clear->text()) + 24;
    KitSetFrame(m_clear, QRect(kClearX, kComboY, clearWidth, kComboHeight));
    m_model.PlaceButtons(kComboY);
    SyncCombo();

    // QComboBox emits activated for a user's choice only, not for setCurrentIndex, so the calls
    // that sync the combo from the model cannot send a filter again.
    QObject::connect(m_combo, &QComboBox::activated, this, [this](int index) { OnComboActivated(index); });
    QObject::connect(m_clear, &QPushButton::clicked, this, [this] {
        m_model.Clear();
        SyncCombo();
        update();
    });
    // Needs the combo and the clear button in place, since it measures both; it also gives the RAW
    // toggle its proper x.
    LayOut();
}

FilterBarView::~FilterBarView() = default;

void FilterBarView::setBrowserController(CBcThumbnailBrowser* browser)
{
    // The reset destroys the previous link while the model still points to it, so the next call
    // must follow at once to replace that pointer.
    m_ownLink.reset(browser ? new FilterBarBrowserLink(browser) : nullptr);
    SetBrowserLink(m_ownLink.get());
}

void FilterBarView::SetBrowserLink(IFilterBarBrowser* browser)
{
    m_model.SetBrowser(browser);
    // The rebuild flag starts on, so the first browser fills in the model and lens entries. A
    // later browser does so only if the flag has been set again through setDrawModelLensName.
    RebuildComboIfNeeded();
    update();
}

void FilterBarView::setDrawModelLensName(bool rebuild)
{
    // Without a browser the flag just stays on, and the rebuild happens when one is set.
    m_model.SetDrawModelLensName(rebuild);
    RebuildComboIfNeeded();
    update();
}

void FilterBarView::RebuildComboIfNeeded()
{
    if (m_model.RebuildModelLensEntries()) SyncCombo();
}

// Copies the model's entries into the combo. An equal count only gets its texts rewritten, which
// spares clearing the list.
void FilterBarView::SyncCombo()
{
    const std::vector<FilterBarModel::Entry>& entries = m_model.Entries();
    if (m_combo->count() != int(entries.size())) {
        m_combo->clear();
        for (const FilterBarModel::Entry& entry : entries) m_combo->addItem(Utf8(entry.text));
    } else {
        for (size_t i = 0; i < entries.size(); ++i) m_combo->setItemText(int(i), Utf8(entries[i].text));
    }
    // Separators are not counted: 19 entries with three separators give 16 visible lines, and a
    // longer list scrolls.
    m_combo->setMaxVisibleItems(std::max(1, m_model.ActionCount()));
    // Comes last because clearing and refilling a QComboBox moves its current index.
    m_combo->setCurrentIndex(m_model.SelectedIndex());
}

void FilterBarView::OnComboActivated(int index)
{
    if (BfStatisticsManager* statistics = BrowserStatistics()) statistics->CountViewFilterComboBoxClick();
    // The model may answer with another index than the one clicked; setting it makes the combo
    // jump back from a separator.
    m_combo->setCurrentIndex(m_model.ChooseComboIndex(index));
    update();
}

void FilterBarView::updateControl(int32_t type, int32_t value)
{
    m_model.UpdateControl(type, value);
    m_combo->setCurrentIndex(m_model.SelectedIndex());
    update();
}

void FilterBarView::resetControls()
{
    m_model.ResetControls();
    m_combo->setCurrentIndex(m_model.SelectedIndex());
    update();
}

// Moves the selection without sending a command. An action no entry carries leaves the selection
// untouched.
void FilterBarView::selectFilterValue(int32_t action)
{
    const int32_t index = m_model.FindAction(action);
    if (index < 0) return;
    m_model.SelectIndex(index);
    m_combo->setCurrentIndex(index);
}

void FilterBarView::selectFilterName(const XpStringT<char>& name)
{
    // Model and lens names are found only once the entries have been rebuilt from the browser's
    // lists; until then an unknown name changes nothing.
    const int32_t index = m_model.FindName(name);
    if (index < 0) return;
    m_model.SelectIndex(index);
    m_combo->setCurrentIndex(index);
}

void FilterBarView::SetRawButtonState(bool on)
{
    m_model.SetRawButtonState(on);
    update();
}

void FilterBarView::LayOut()
{
    m_model.LayOut(width(), KitFrame(m_combo).y());
    // QRect::right() is the last pixel inside, hence the 1. A clear button 66 wide at 494 has
    // right() 559, so count texts may start from 570.
    m_model.SetCountsLeft(m_clear->geometry().right() + 1 + kCountsGap);
}

void FilterBarView::resizeEvent(QResizeEvent*) { LayOut(); }

void FilterBarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int h = height();
    for (int32_t i = 0; i < FilterBarModel::kButtonCount; ++i) {
        const CBcPixmapButton& button = m_model.Button(i);
        // In these y-up rectangles top is the smaller y, so it serves as the y of the box and
        // bottom less top is its height.
        const XpRectTemplate<long> r = button.GetRect();
        DrawPixmapButton(painter, button,
                         KitFromYUp(QRect(int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top)), h));
    }

    // The waiting link looks like one: underlined, in the link colour.
    const CountText waiting = WaitingLink();
    if (!waiting.text.isEmpty()) {
        QFont link = BrowserFont(12);
        link.setUnderline(true);
        painter.setFont(link);
        painter.setPen(palette().color(QPalette::Link));
        painter.drawText(waiting.frame, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, waiting.text);
    }
    painter.setFont(BrowserFont(12));
    painter.setPen(palette().color(QPalette::WindowText));
    for (const CountText& count : CountTexts())
        painter.drawText(count.frame, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, count.text);
}

namespace {

// A text of the bar standing on the count height (its bottom edge, y-up).
FilterBarView::CountText PlacedText(const QString& text, int x, int countY, int barHeight)
{
    // Measured in the same font that paintEvent draws with; a change to one needs the other, or
    // texts are cut off or overlap.
    const QFontMetrics metrics(BrowserFont(12));
    const QRect box(x, countY, metrics.horizontalAdvance(text), metrics.height());
    return {text, KitFromYUp(box, barHeight)};
}

}  // namespace

FilterBarView::CountText FilterBarView::WaitingLink()
{
    const QString text = Utf8(m_model.WaitingText());
    int32_t x = 0;
    // An empty text is passed on as width 0 rather than skipped, so that the model still forgets
    // where an earlier link ended. The empty result has a null frame, which contains no point and
    // so cannot be clicked.
    if (!m_model.WaitingTextX(width(), text.isEmpty() ? 0 : QFontMetrics(BrowserFont(12)).horizontalAdvance(text), &x))
        return {};
    return PlacedText(text, x, m_model.CountTextY(), height());
}

std::vector<FilterBarView::CountText> FilterBarView::CountTexts()
{
    const QFontMetrics metrics(BrowserFont(12));
    std::vector<CountText> counts;
    const auto at = [&](const QString& text, int x) {
        counts.push_back(PlacedText(text, x, m_model.CountTextY(), height()));
    };
    const QString files = Utf8(m_model.FilesText());
    // Stays 0 when there is no files text, which lets the selected text move right. When a files
    // text exists but does not fit, its width still counts for the selected text.
    int32_t t = 0;
    int32_t x = 0;
    if (!files.isEmpty()) {
        t = metrics.horizontalAdvance(files);
        if (m_model.FilesTextX(width(), t, &x)) at(files, x);
    }
    const QString selected = Utf8(m_model.SelectedText());
    if (!selected.isEmpty() && m_model.SelectedTextX(width(), metrics.horizontalAdvance(selected), t, &x))
        at(selected, x);
    return counts;
}

void FilterBarView::mousePressEvent(QMouseEvent* event)
{
    // The link's frame is in widget pixels from the top left, so it is tested with the raw point;
    // the toggles below need the y-up one.
    m_waitingPressed = WaitingLink().frame.contains(event->position().toPoint());
    const QPoint p = KitPixelToYUp(event->position().toPoint(), height());
    if (m_model.MouseDown(XpPointTemplate<long>(p.x(), p.y())) >= 0) update();
}

void FilterBarView::mouseReleaseEvent(QMouseEvent* event)
{
    // A click on the waiting link lets the pictures in.
    if (std::exchange(m_waitingPressed, false) && WaitingLink().frame.contains(event->position().toPoint()))
        m_model.LetWaitingIn();
    const QPoint p = KitPixelToYUp(event->position().toPoint(), height());
    // Runs after a click on the link too, so that a pressed toggle is always released or
    // cancelled.
    m_model.MouseUp(XpPointTemplate<long>(p.x(), p.y()));
    update();
}
