// The small dialog that takes a new value for a set-point channel: a number
// within the channel's measuring range with its decimal places. The value is
// handed over on "Записать"; a refusal, ours or the station's, is shown in
// the dialog, which then stays open.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;

namespace indicators {

struct SetpointChannel {
    QString code;
    QString name;
    QString unit;
    double scaleLow = 0;
    double scaleHigh = 0;
    int decimals = 0;
    double value = 0; // the value it holds now
};

class SetpointDialog : public QDialog {
    Q_OBJECT
public:
    // Takes a checked value; returns an empty text when the value was taken,
    // otherwise why it was refused.
    using Submit = std::function<std::string(double value)>;

    SetpointDialog(const SetpointChannel& channel, Submit submit, QWidget* parent = nullptr);

    QLineEdit* valueEdit() const { return m_edit; }
    // The refusal shown, empty when there is none.
    QString message() const;
    // The value handed over and taken, once the dialog was accepted.
    std::optional<double> acceptedValue() const { return m_accepted; }

public slots:
    void accept() override;

private:
    SetpointChannel m_channel;
    Submit m_submit;
    QLineEdit* m_edit;
    QLabel* m_message;
    std::optional<double> m_accepted;
};

} // namespace indicators
