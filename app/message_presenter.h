// How the station puts a modal message in front of the operator: an error
// box, a plain message with OK, a question with OK and Cancel. The window
// only talks to this interface, so tests can watch and answer the boxes
// without blocking; DialogMessagePresenter shows real QMessageBoxes and
// StreamMessagePresenter writes to stderr for headless runs.
#pragma once

#include <QString>
#include <exception>

class QWidget;

class MessagePresenter {
public:
    virtual ~MessagePresenter() = default;

    virtual void ShowError(const QString& text) = 0;
    virtual void ShowMessage(const QString& text) = 0;
    // True when the operator answered OK.
    virtual bool Confirm(const QString& text) = 0;
};

class DialogMessagePresenter : public MessagePresenter {
public:
    // Boxes are centred on the parent (the main window once it exists).
    void SetParent(QWidget* parent) { parent_ = parent; }

    void ShowError(const QString& text) override;
    void ShowMessage(const QString& text) override;
    bool Confirm(const QString& text) override;

private:
    QWidget* parent_ = nullptr;
};

// For a window nobody can see (screenshots): messages go to stderr and every
// question is answered Cancel.
class StreamMessagePresenter : public MessagePresenter {
public:
    void ShowError(const QString& text) override;
    void ShowMessage(const QString& text) override;
    bool Confirm(const QString& text) override;
};

// Runs an event handler; an exception that escapes it is shown in an error
// box and the program goes on.
template <class Handler>
void Guarded(MessagePresenter& messages, Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        messages.ShowError(QString::fromUtf8(e.what()));
    } catch (...) {
        messages.ShowError(QStringLiteral("Unknown exception"));
    }
}
