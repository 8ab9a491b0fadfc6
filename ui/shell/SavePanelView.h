#pragma once
// The save panel's accessory view: file type, JPEG quality, colour space,
// TIFF bit depth, the image area and the result size of a Save As or an
// Export. The choices live in an export-parameters record that is read
// from "ExportParameter.xml" in the preferences folder each time the panel
// is prepared and written back by the document after a save, so they carry
// over to the next save and across restarts. Main thread.

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <cstdint>

#include "document/document/BfDocument.h"
#include "framework/config/BfExportParameters.h"
#include "platform/geometry/XpRect.h"
#include "platform/sync/XpSharedPtr.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

class SavePanelView : public QWidget {
public:
    SavePanelView();
    ~SavePanelView() override;

    // Prepares the view for one showing of the panel: the remembered
    // choices, then the document's own colour space, the type list for the
    // operation (1 save as, 2 export) and the size of the picture.
    void Initialize(XpSharedPtr<BfDocument>* document, int32_t initialColorSpace, unsigned saveOperation);

    // The choices as the document reads them after the panel closed.
    int32_t DocumentType() const;  // 1 KPX, 2 JPEG, 3 TIFF; 0 without a selection
    int32_t ColorSpace() const;
    int32_t Quality() const;
    int32_t BitCount() const;
    XpRectTemplate<long> TargetRect() const { return m_params.GetTargetRect(); }
    // Writes the choices to "ExportParameter.xml"; a failure is ignored.
    void StoreParameter();
    // The file that remembers the choices.
    static XpStringT<char> ParameterFilePath();

    // What the panel takes from the view: its title and the one file type
    // (extension without the dot) it allows.
    const QString& PanelTitle() const { return m_panelTitle; }
    const QString& AllowedFileType() const { return m_allowedFileType; }
    // The name filter for the allowed type: "JPEG (*.JPG *.jpg)" for a
    // picture "NAME.JPG" saved as JPEG, its own spelling first.
    QString NameFilter() const;
    // The file type a name's extension stands for, in any case: 2 for
    // ".jpg", ".jpeg", ".jpe" and ".jfif", 3 for ".tif" and ".tiff", 1 for
    // ".kpx"; 0 for any other extension and for none.
    static int32_t TypeOfExtension(const QString& suffix);
    // The extension (without the dot) of the name the panel proposes for a
    // picture whose own file has the extension `sourceSuffix`: that one as
    // it is spelled when it stands for the selected type, so that Save As
    // of "NAME.kpx" proposes that very file and not "NAME.KPX", which a disk
    // that tells letter case apart holds as another file beside it; else
    // the selected type's extension.
    QString ProposedExtension(const QString& sourceSuffix) const;
    // The path to write for the name chosen in the panel, which the panel
    // settles before it asks about replacing a file there. A typed extension
    // of a type the panel offers selects that type (remembered as if chosen
    // from the list) and the name stays as typed; any other name, with a dot
    // or without, gets the selected type's extension appended, spelled as
    // ProposedExtension spells it ("photo" for "NAME.kpx" is "photo.kpx").
    QString TakeChosenName(const QString& path);

    // The size fields' result: a field takes the size typed into it, the
    // other side follows in proportion. Without a field (the document's call
    // after the panel closed) the size typed last stays, so that it reaches
    // the writer. Nothing happens while trimming is on.
    void ReceiveEditSize(QLineEdit* sender);
    // The size fields show the area that would be written.
    void UpdateResultDimension();
    // Enables the controls and the panel's file type for the selected type.
    void UpdateControls();

    // The controls, for whoever checks what the view shows.
    QComboBox* TypePopup() const { return m_popupType; }
    QComboBox* QualityPopup() const { return m_popupQuality; }
    QComboBox* ColorSpacePopup() const { return m_popupColorSpace; }
    QComboBox* ImageAreaPopup() const { return m_popupStoreImageArea; }
    QRadioButton* Bit8() const { return m_labelRadioBit8; }
    QRadioButton* Bit16() const { return m_labelRadioBit16; }
    QLineEdit* WidthField() const { return m_editResultW; }
    QLineEdit* HeightField() const { return m_editResultH; }

private:
    void ReceivePopupType();
    void ControlTextDidChange(QLineEdit* field);
    bool TrimmingStatus(XpRectTemplate<long>* rect) const;
    // The picture's size as it is shown (rotated), full resolution.
    XpRectTemplate<long> RotatedRect() const;
    // The panel this view sits in, once it is shown in one.
    void ApplyToPanel();
    bool event(QEvent* event) override;

    QComboBox* m_popupColorSpace = nullptr;
    QComboBox* m_popupQuality = nullptr;
    QComboBox* m_popupStoreImageArea = nullptr;
    QComboBox* m_popupType = nullptr;
    QButtonGroup* m_radioBitCount = nullptr;
    QLineEdit* m_editResultW = nullptr;
    QLineEdit* m_editResultH = nullptr;
    QLabel* m_labelResultW = nullptr;
    QLabel* m_labelResultH = nullptr;
    QLabel* m_labelType = nullptr;
    QLabel* m_labelQuality = nullptr;
    QLabel* m_labelColorSpace = nullptr;
    QLabel* m_labelStoreImageArea = nullptr;
    QRadioButton* m_labelRadioBit8 = nullptr;
    QRadioButton* m_labelRadioBit16 = nullptr;

    XpSharedPtr<BfDocument> m_pDocument;
    BfExportParameters m_params;
    bool m_documentIsQmf = false;
    QString m_panelTitle;
    QString m_allowedFileType;
    // The extension (without the dot) of the picture's own file, as it is spelled.
    QString m_sourceSuffix;
};
