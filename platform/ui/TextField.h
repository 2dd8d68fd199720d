#pragma once
// A one-line text field in the phone's manner. Touching it makes it the
// first responder. Without an input view it then takes typed text (the
// keyboard); with one, the input view comes up instead as a sheet along the
// bottom of the field's screen and typing leaves the text alone. Resigning
// takes the sheet down; nothing else does (touching elsewhere does not).
// Return, while the field is the first responder, asks the delegate.
// Main thread.
//
//   field->setInputView(std::make_unique<PickerView>());
//   field->becomeFirstResponder();   // the picker shows at the bottom
//   field->resignFirstResponder();   // and goes again
#include <QLineEdit>
#include <QPointer>
#include <memory>

namespace platform::ui {

class TextField;

// What a field's owner implements to follow it; the defaults are the phone's.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    // Return was pressed; true lets the field process it (nothing more here).
    virtual bool textFieldShouldReturn(TextField& textField);
};

class TextField : public QLineEdit {
    Q_OBJECT
public:
    explicit TextField(QWidget* parent = nullptr);
    ~TextField() override;

    // Not owned; the delegate must outlive the field or unset itself.
    TextFieldDelegate* delegate() const { return delegate_; }
    void setDelegate(TextFieldDelegate* delegate) { delegate_ = delegate; }

    // What comes up in place of the keyboard; owned by the field. Setting
    // another replaces (and deletes) the previous one, also while it shows.
    QWidget* inputView() const { return inputView_; }
    void setInputView(std::unique_ptr<QWidget> view);

    bool isFirstResponder() const { return firstResponder_; }
    // Takes the input: the input view's sheet comes up (when there is one)
    // and the field gets the keyboard focus. True once it is the first responder.
    bool becomeFirstResponder();
    // Gives the input up: the sheet goes down. Always true.
    bool resignFirstResponder();

    // The sheet's place while it shows, in the coordinates of its host (the
    // screen holding the field); empty otherwise.
    QRect inputViewFrame() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* sheetHost() const;
    void showSheet();
    void hideSheet();
    void placeSheet();

    TextFieldDelegate* delegate_ = nullptr;
    QPointer<QWidget> inputView_;
    QPointer<QWidget> host_;
    bool firstResponder_ = false;
};

} // namespace platform::ui
