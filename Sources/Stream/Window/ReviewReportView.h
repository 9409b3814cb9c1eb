#pragma once

#include <QDialog>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QVBoxLayout;

// The library-wide review report: how many call notes carry flags, the count
// of each kind, and the notes with the most flags. Computed off the GUI
// thread each time the sheet opens; Close or Escape discards it.
class ReviewReportView : public QDialog {
    Q_OBJECT
public:
    enum class Kind { Overridden, UnknownName, NamedOnce, Cleanup, Transcript };
    struct Report {
        QMap<Kind, int> counts;
        int notes = 0;
        int flagged = 0;
        QList<QPair<QString, QStringList>> worst;  // file name, flag texts; most flags first
    };
    using Compute = std::function<Report(const QString& root, const QString& owner)>;

    static const QList<Kind>& kinds();
    static QString label(Kind kind);

    ReviewReportView(Compute compute, QString root, QString owner, QWidget* parent = nullptr);

    bool scanning() const { return !m_report.has_value(); }
    void showReport(const Report& report);

private:
    std::optional<Report> m_report;
    QVBoxLayout* m_body;
};
