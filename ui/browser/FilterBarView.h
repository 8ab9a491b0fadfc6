#pragma once
// The filter bar above the thumbnail grid: four colour-label toggles, a RAW
// toggle, one combo box of rating, camera-model and lens filters, a clear
// button, and on the right how many files the folder holds (or how many of
// them are shown) and how many are selected. Every choice becomes a filter
// command to the thumbnail browser, which applies it on its own thread.
//
// FilterBarModel holds the bar's rules (combo entries and their actions,
// the toggles, the commands, the count texts and where they go, in the bar's
// y-up coordinates); FilterBarView shows it.

#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "browser/buttons/BcPixmapButton.h"
#include "platform/strings/XpString.h"

class CBcThumbnailBrowser;
class QComboBox;
class QLabel;
class QPushButton;

// What the bar asks of and sends to the thumbnail browser.
class IFilterBarBrowser {
public:
    virtual ~IFilterBarBrowser() = default;
    virtual void SetFilter(int32_t command) = 0;
    virtual void ClearFilter() = 0;
    // The texts the model and lens filters (16, 18) let through.
    virtual void SetModelFilterName(const XpStringT<char>& name) = 0;
    virtual void SetLensFilterName(const XpStringT<char>& name) = 0;
    // Shown items, the folder's items, selected items.
    virtual int32_t GetShownCount() = 0;
    virtual int32_t GetTotalCount() = 0;
    virtual int32_t GetSelectedCount() = 0;
    // Whether the shown items are narrowed by a rating, label, model, lens
    // or RAW-only filter (the filter the grid applied last).
    virtual bool IsFiltered() = 0;
    // Pictures that arrived and wait while the user's hand is on the grid,
    // and letting them in now.
    virtual int32_t GetWaitingCount() = 0;
    virtual void LetWaitingIn() = 0;
    // The camera models and lenses found in the folder, in the order met.
    virtual std::vector<XpStringT<char>> GetModelNames() = 0;
    virtual std::vector<XpStringT<char>> GetLensNames() = 0;
};

// The thumbnail browser itself (its model and lens lists are the property
// loader's).
class FilterBarBrowserLink : public IFilterBarBrowser {
public:
    explicit FilterBarBrowserLink(CBcThumbnailBrowser* browser) : m_browser(browser) {}
    void SetFilter(int32_t command) override;
    void ClearFilter() override;
    void SetModelFilterName(const XpStringT<char>& name) override;
    void SetLensFilterName(const XpStringT<char>& name) override;
    int32_t GetShownCount() override;
    int32_t GetTotalCount() override;
    int32_t GetSelectedCount() override;
    bool IsFiltered() override;
    int32_t GetWaitingCount() override;
    void LetWaitingIn() override;
    std::vector<XpStringT<char>> GetModelNames() override;
    std::vector<XpStringT<char>> GetLensNames() override;

private:
    CBcThumbnailBrowser* m_browser;
};

class FilterBarModel {
public:
    // No action: a separator line.
    static constexpr int32_t kNoAction = INT32_MIN;
    static constexpr int32_t kFixedEntryCount = 12;
    // The toggles: 0 red, 1 yellow, 2 green, 3 blue, 4 RAW.
    enum : int32_t { kRed = 0, kYellow = 1, kGreen = 2, kBlue = 3, kRaw = 4, kButtonCount = 5 };

    struct Entry {
        XpStringT<char> text;
        int32_t action = kNoAction;
    };

    // Five toggles with the filter images, the fixed combo entries, index 0.
    FilterBarModel();

    // Not owned; null: no command is sent and no count drawn.
    void SetBrowser(IFilterBarBrowser* browser);
    IFilterBarBrowser* GetBrowser() const { return m_browser; }

    // --- combo
    const std::vector<Entry>& Entries() const { return m_entries; }
    // The action of a combo index; kNoAction for a separator or outside.
    int32_t ActionOf(int32_t index) const;
    // The entries that carry an action (the combo's visible lines).
    int32_t ActionCount() const { return int32_t(m_actions.size()); }
    // The model and lens entries must be rebuilt (the folder's lists changed).
    void SetDrawModelLensName(bool rebuild) { m_rebuildModelLens = rebuild; }
    bool NeedsModelLensRebuild() const { return m_rebuildModelLens && m_browser; }
    // With a browser and the flag on: the entries past the fixed ones anew
    // from the browser's model and lens lists; clears the flag. True when rebuilt.
    bool RebuildModelLensEntries();
    int32_t SelectedIndex() const { return m_selectedIndex; }
    // A choice in the combo (with a browser): a separator gives back the
    // last choice that carried an action; any other entry sends its filter.
    // The index the combo shows afterwards.
    int32_t ChooseComboIndex(int32_t index);
    // The first index with the action or the name (any case); -1 when none.
    int32_t FindAction(int32_t action) const;
    int32_t FindName(const XpStringT<char>& name) const;
    void SelectIndex(int32_t index) { m_selectedIndex = index; }
    // Kind 0 (rating, index -1), 1 (model, index among the models) or 2
    // (lens; index 0 is the no-lens entry) of the selected entry.
    void ValidateFilter(int32_t* kind, int32_t* index) const;

    // --- toggles
    CBcPixmapButton& Button(int32_t which) { return *m_buttons[size_t(which)]; }
    const CBcPixmapButton& Button(int32_t which) const { return *m_buttons[size_t(which)]; }
    BcPixmapButtonManager& Images() { return *m_images; }
    // Mouse down at a y-up point: presses the toggle under it; which one (-1: none).
    int32_t MouseDown(const XpPointTemplate<long>& point);
    // Mouse up: the pressed toggle under the point takes its new value and
    // sends its command; a pressed toggle elsewhere goes back.
    void MouseUp(const XpPointTemplate<long>& point);
    // The menu's side: 0 shows all (ShowAllControls), 1 selects combo entry
    // value + 1, 2 to 5 flip the red, yellow, green or blue toggle.
    void UpdateControl(int32_t type, int32_t value);
    // The colour toggles off and the first combo entry; the RAW toggle stays
    // (a new folder keeps RAW only).
    void ResetControls();
    // ResetControls and the RAW toggle off: no filter left.
    void ShowAllControls();
    // Show All: ShowAllControls, then the browser's ClearFilter (which takes
    // RAW only off too).
    void Clear();
    bool ButtonState(int32_t colour) const;
    bool IsFilterOther() const { return m_filterOther; }
    bool IsShowRawOnly() const { return m_rawFilter; }
    void SetShowRawOnly(bool on) { m_rawFilter = on; }
    void SetRawButtonState(bool on);
    // Sends 19 or -20 to the browser.
    void RunFilterRawFiles(bool on);

    // --- layout and counts (y-up)
    // The toggles' places for the combo's bottom edge (the RAW toggle's x
    // follows the bar's width), and the height of the count texts.
    void LayOut(int32_t viewWidth, int32_t comboY, bool haveCombo = true);
    void PlaceButtons(int32_t comboY);
    int32_t CountTextY() const { return m_countY; }
    // The files text: shown of total with the RAW-only filter, else the
    // total; empty without a browser or items.
    XpStringT<char> FilesText();
    // The selected text (and the number remembered as the last drawn).
    XpStringT<char> SelectedText();
    int32_t GetSelectedNum() const { return m_selectedNum; }
    // How many pictures wait, as a link whose click lets them in; empty
    // when none waits.
    XpStringT<char> WaitingText();
    void LetWaitingIn();
    // Where the waiting link of width w is drawn: first after the controls,
    // so the count texts make room for it; false when it does not fit left
    // of the RAW toggle. The count texts then start right of it.
    bool WaitingTextX(int32_t viewWidth, int32_t w, int32_t* x);
    // Where the files text of width t is drawn: false when the bar is too
    // narrow (or the count height not set), and nothing is drawn.
    bool FilesTextX(int32_t viewWidth, int32_t t, int32_t* x);
    // Where the selected text of width s is drawn, left of a files text of width t.
    bool SelectedTextX(int32_t viewWidth, int32_t s, int32_t t, int32_t* x) const;
    // The leftmost x a count text may start at (the controls end left of
    // it): a text that would start further left is not drawn, so a narrow
    // bar drops the selected count first and never draws over a control.
    void SetCountsLeft(int32_t x) { m_countsLeft = x; }

private:
    void SendFilter(int32_t command);
    void BuildFixedEntries();

    IFilterBarBrowser* m_browser = nullptr;
    std::unique_ptr<BcPixmapButtonManager> m_images;
    std::vector<std::unique_ptr<CBcPixmapButton>> m_buttons;
    std::vector<Entry> m_entries;
    std::map<int32_t, int32_t> m_actions;        // combo index -> action
    std::map<int32_t, int32_t> m_fixedActions;   // the same for the fixed entries
    bool m_rawFilter = false;
    bool m_rebuildModelLens = true;
    bool m_filterOther = false;
    int32_t m_selectedIndex = 0;
    int32_t m_currentComboSelectedIndex = 0;
    int32_t m_selectedNum = 0;
    int32_t m_countY = 0;
    int32_t m_countX = 0;
    int32_t m_countsLeft = INT32_MIN;
    int32_t m_waitingRight = INT32_MIN;  // where the waiting link drawn last ends
};

class FilterBarView : public QWidget {
public:
    static constexpr int kHeight = 30;

    explicit FilterBarView(QWidget* parent = nullptr);
    ~FilterBarView() override;

    // The browser the bar drives (null: none).
    void setBrowserController(CBcThumbnailBrowser* browser);
    // Any other browser link (tests); not owned.
    void SetBrowserLink(IFilterBarBrowser* browser);
    FilterBarModel& Model() { return m_model; }

    // The menu code's operations.
    void updateControl(int32_t type, int32_t value);
    void resetControls();
    void selectFilterValue(int32_t action);
    void selectFilterName(const XpStringT<char>& name);
    void validateFilter(int32_t* kind, int32_t* index) const { m_model.ValidateFilter(kind, index); }
    bool buttonState(int32_t colour) const { return m_model.ButtonState(colour); }
    int32_t indexFilterRate() const { return m_model.SelectedIndex(); }
    void setShowRawOnly(bool on) { m_model.SetShowRawOnly(on); }
    bool isShowRawOnly() const { return m_model.IsShowRawOnly(); }
    void SetRawButtonState(bool on);
    void RunFilterRawFiles(bool on) { m_model.RunFilterRawFiles(on); }
    // The folder's model and lens lists changed: the combo is rebuilt.
    void setDrawModelLensName(bool rebuild);
    int32_t getSelectedNum() const { return m_model.GetSelectedNum(); }

    QComboBox* Combo() const { return m_combo; }
    QPushButton* ClearButton() const { return m_clear; }

    struct CountText {
        QString text;
        QRect frame;  // from the top left
    };
    // The waiting link as it is drawn now (an empty text when none is),
    // then the count texts (the files text first), each only where it fits
    // right of the controls.
    CountText WaitingLink();
    std::vector<CountText> CountTexts();

    QSize sizeHint() const override { return QSize(1000, kHeight); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnComboActivated(int index);
    void SyncCombo();
    void RebuildComboIfNeeded();
    void LayOut();

    FilterBarModel m_model;
    std::unique_ptr<IFilterBarBrowser> m_ownLink;
    bool m_waitingPressed = false;  // a press on the waiting link
    QLabel* m_caption = nullptr;
    QComboBox* m_combo = nullptr;
    QPushButton* m_clear = nullptr;
};
