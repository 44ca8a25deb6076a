#pragma once
// The password sheet's fields and its submit: checks the password rule,
// runs the controller's protect or unlock (whose key derivation runs off the
// GUI thread) and keeps a failure to show; the passwords are wiped as soon
// as the sheet is done with them. When the operation took effect but its key
// could not be remembered, the failure stays in view and the confirmation
// button only closes the sheet.

#include <QObject>
#include <QPointer>
#include <QtQmlIntegration>

#include "Library/MobileLibrary.hpp"

namespace yelk {

class MobilePasswordForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(yelk::MobileLibrary* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(bool protect READ protect WRITE setProtect NOTIFY protectChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString confirm READ confirm WRITE setConfirm NOTIFY fieldsChanged)
    Q_PROPERTY(bool remember READ remember WRITE setRemember NOTIFY rememberChanged)
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(bool applied READ applied NOTIFY appliedChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY canSubmitChanged)
    Q_PROPERTY(bool mismatch READ mismatch NOTIFY mismatchChanged)
public:
    static constexpr int minimumLength = 8;

    explicit MobilePasswordForm(QObject* parent = nullptr);
    ~MobilePasswordForm() override;

    MobileLibrary* library() const { return library_; }
    void setLibrary(MobileLibrary* library);
    bool protect() const { return protect_; }
    void setProtect(bool protect);
    const QString& password() const { return password_; }
    void setPassword(const QString& password);
    const QString& confirm() const { return confirm_; }
    void setConfirm(const QString& confirm);
    bool remember() const { return remember_; }
    void setRemember(bool remember);
    const QString& failure() const { return failure_; }
    bool working() const { return working_; }
    /// The note is protected or unlocked although `failure` holds a message
    /// (its key was not remembered): nothing is left to run.
    bool applied() const { return applied_; }

    /// The confirmation button may run: not working and either `applied`, or
    /// a password given and, to protect, at least eight characters as the
    /// user sees them, confirmed exactly.
    bool canSubmit() const;
    /// To protect, the confirmation is typed and differs from the password,
    /// which is why the confirmation button stays disabled: a character of
    /// it differs, or the user asked to protect with it as it is (Return),
    /// short of the password, and typed nothing since. While it is still
    /// being typed up to the password, nothing differs yet.
    bool mismatch() const;
    /// The characters of `text` as the user sees them (extended grapheme clusters).
    static int visibleLength(const QString& text);

    /// Runs protect or unlock with the fields, unless the confirmation
    /// button is disabled (`mismatch` then tells a confirmation that
    /// differs); ends with `succeeded` (the
    /// fields wiped), with `failure` set and the fields kept, or, when only
    /// remembering the key failed, `applied` with the failure and the fields
    /// wiped. Once `applied`, it only ends with `succeeded`.
    Q_INVOKABLE void submit();
    /// Wipes both passwords and forgets the failure and the switch, as a closed sheet does.
    Q_INVOKABLE void reset();

signals:
    void libraryChanged();
    void protectChanged();
    void fieldsChanged();
    void rememberChanged();
    void failureChanged();
    void workingChanged();
    void appliedChanged();
    void canSubmitChanged();
    void mismatchChanged();
    /// The operation succeeded; the sheet closes.
    void succeeded();

private:
    void finish(const QString& message, bool applied);
    void setApplied(bool applied);
    void setWorking(bool working);
    void fieldsMayHaveChanged();

    QPointer<MobileLibrary> library_;
    bool protect_ = false;
    QString password_;
    QString confirm_;
    bool remember_ = false;
    QString failure_;
    bool working_ = false;
    bool applied_ = false;
    bool lastCanSubmit_ = false;
    /// Protecting was asked for while the confirmation differed, and
    /// neither field changed since.
    bool askedWithMismatch_ = false;
    bool lastMismatch_ = false;
    QMetaObject::Connection finished_;
};

}  // namespace yelk
