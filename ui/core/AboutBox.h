#pragma once
// The about box: the program's name, version and a line about it, with an OK
// button. Its window is built from the interface name "AboutBox" and runs
// modally; OK closes it and ends the modal run.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>

class AboutBoxWindowController : public QObject {
public:
    // A controller with its window loaded; null when the window cannot be built.
    static std::unique_ptr<AboutBoxWindowController> CreateWindow();
    ~AboutBoxWindowController() override;

    QWidget* window() const { return m_window; }
    // Runs the window modally until OK.
    void RunModal();
    // Closes the window and ends the modal run.
    void ReceiveOk();

private:
    AboutBoxWindowController() = default;

    QPointer<QWidget> m_window;
};
