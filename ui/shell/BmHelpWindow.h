#pragma once
// The help page and the licence: shown by the desktop's viewer for them
// where the desktop has one, else in a plain window of the program's own, so
// that choosing them from the Help menu always shows something.

#include <QtCore/QByteArray>
#include <QtCore/QString>

class QWidget;

// Shows the file at path. The desktop's viewer is asked first; when it
// cannot open it, the program's own window shows the file (HTML as a page,
// RTF as its paragraphs) and is returned. A missing file is told in an alert
// that names where it was looked for. Null when the desktop opened it or the
// alert was shown. The window is titled title (empty: the page's own title,
// else the file's name).
QWidget* BmShowHelpDocument(const QString& path, const QString& title = QString());

// The paragraphs and bold runs of an RTF document as simple HTML (one <p> a
// paragraph); font tables, colour tables and other destinations are left
// out, and escaped characters (\'hh in Windows-1252, \uN, \bullet, quotes)
// become the characters they stand for.
QString BmRtfToHtml(const QByteArray& rtf);
