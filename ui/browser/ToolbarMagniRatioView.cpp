/*
 * Turns a picked percentage into a zoom of whichever view the current mode shows, and displays a
 * zoom set from elsewhere. A pick by the user runs from the combo box's signal through the rules,
 * which parse the text and call the targets; the application's targets look up their managers and
 * controllers afresh on each call and do nothing when one is absent. A zoom reported through
 * setPercentValue only changes the text, so it does not come back as a choice. Whether the box is
 * enabled is worked out anew at each paint.
 */
#include "ui/browser/ToolbarMagniRatioView.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>

#include "browser/lightbox/BcLbViewController.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "document/controller/BfDocumentController.h"
#include "document/document/BfDocument.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/cache/BfEditViewCacheManager.h"

namespace {

XpSharedPtr<BfDocument> EditDocument()
{
    BfDocumentManager* documents = BfDocumentManager::Get();
    return documents ? documents->GetCurrentDocument() : XpSharedPtr<BfDocument>();
}

}  // namespace

// --- the application's targets

int MagniRatioAppTargets::ViewMode() { return BfGetApplication() ? BfGetViewMode() : 0; }

// The item is held weakly by the browser, so one that has since been destroyed counts as no
// current item.
bool MagniRatioAppTargets::HasCurrentBrowserItem()
{
    BfApplication* application = BfGetApplication();
    auto* browser = application ? dynamic_cast<CBcThumbnailBrowser*>(application->GetThumbnailBrowser()) : nullptr;
    return browser && browser->GetCurrentItem().lock();
}

void MagniRatioAppTargets::ShowActualImageIfCache()
{
    if (showActualImageIfCache) showActualImageIfCache();
}

bool MagniRatioAppTargets::HasEditDocument() { return bool(EditDocument()); }

// Cached views are dropped by document path; the local shared pointer keeps the document alive
// through the call.
void MagniRatioAppTargets::InvalidateEditDocumentViews()
{
    BfApplication* application = BfGetApplication();
    BfEditViewCacheManager* cache = application ? application->GetEditViewCacheManager() : nullptr;
    const XpSharedPtr<BfDocument> document = EditDocument();
    if (cache && document) cache->InvalidateView(document->GetDocumentPath());
}

void MagniRatioAppTargets::SetLightboxZoomPercent(int percent)
{
    if (BcLbViewController* lightbox = BcGetLbViewController()) lightbox->SetZoomPercent(percent);
}

void MagniRatioAppTargets::SetEditZoomRatio(double ratio)
{
    BfDocumentController* controller = BfDocumentController::Get();
    const XpSharedPtr<BfDocument> document = EditDocument();
    if (controller && document) controller->SetZoomRatio(document, ratio, true);
}

// --- rules

QStringList MagniRatioRules::Items()
{
    return {QStringLiteral("25%"), QStringLiteral("33%"), QStringLiteral("50%"),
            QStringLiteral("100%"), QStringLiteral("200%"), QStringLiteral("400%")};
}

bool MagniRatioRules::IsEnabled(int viewMode, bool hasCurrentItem) { return viewMode != 1 && hasCurrentItem; }

// Reads leading digits only, after trimming: "33%" stops at the percent sign and gives 33, "-5"
// gives 0. At most nine digits are taken, so the largest result, 999999999, still fits an int.
int MagniRatioRules::PercentOf(const QString& text)
{
    int digits = 0;
    const QString trimmed = text.trimmed();
    while (digits < trimmed.size() && digits < 9 && trimmed[digits].isDigit()) ++digits;
    return digits == 0 ? 0 : trimmed.left(digits).toInt();
}

QString MagniRatioRules::PercentText(int value) { return QString::number(value) + QLatin1Char('%'); }

void MagniRatioRules::Choose(const QString& text, IMagniRatioTargets& targets)
{
    targets.ShowActualImageIfCache();
    if (targets.HasEditDocument()) targets.InvalidateEditDocumentViews();
    const int percent = PercentOf(text);
    // Modes other than 2 and 3 get no zoom, though the two steps above have run. Mode 3 takes a
    // ratio, so "25%" arrives as 0.25, and a text without a number leaves the edit zoom alone.
    const int mode = targets.ViewMode();
    if (mode == 2) {
        targets.SetLightboxZoomPercent(percent);
    } else if (mode == 3 && percent / 100.0 > 0 && targets.HasEditDocument()) {
        targets.SetEditZoomRatio(percent / 100.0);
    }
}

// --- the box

ToolbarMagniRatioView::ToolbarMagniRatioView(QWidget* parent, IMagniRatioTargets* targets)
    : QWidget(parent), m_magniCombo(new QComboBox(this))
{
    // Targets passed in must outlive the widget. With them m_appTargets stays empty and
    // AppTargets() returns null.
    if (!targets) {
        m_appTargets = std::make_unique<MagniRatioAppTargets>();
        targets = m_appTargets.get();
    }
    m_targets = targets;
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_magniCombo);
    // Editable only so that it can show a zoom that is not one of its items;
    // the user cannot type into it.
    m_magniCombo->setEditable(true);
    // The line edit exists only once the combo is editable, so this has to follow setEditable.
    m_magniCombo->lineEdit()->setReadOnly(true);
    m_magniCombo->setInsertPolicy(QComboBox::NoInsert);
    m_magniCombo->addItems(MagniRatioRules::Items());
    m_magniCombo->setMaxVisibleItems(m_magniCombo->count());
    m_magniCombo->setCurrentIndex(0);
    // activated comes from the user's choice alone; setCurrentIndex and setEditText do not emit
    // it.
    QObject::connect(m_magniCombo, &QComboBox::activated, this,
                     [this](int index) { MagniRatioRules::Choose(m_magniCombo->itemText(index), *m_targets); });
}

ToolbarMagniRatioView::~ToolbarMagniRatioView() = default;

void ToolbarMagniRatioView::setPercentValue(int value)
{
    if (m_targets->ViewMode() == 1) return;
    m_magniCombo->setEditText(MagniRatioRules::PercentText(value));
}

void ToolbarMagniRatioView::paintEvent(QPaintEvent* event)
{
    const bool enabled = MagniRatioRules::IsEnabled(m_targets->ViewMode(), m_targets->HasCurrentBrowserItem());
    // Set only on a change, as switching the state makes the combo repaint.
    if (m_magniCombo->isEnabled() != enabled) m_magniCombo->setEnabled(enabled);
    QWidget::paintEvent(event);
}
