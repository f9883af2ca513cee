// The About box: product name and version, the maker, the update controls of
// an installed copy, the Qt licence note and four tabs of legal texts from
// the "legal" folder beside the program, the licence agreement and the
// notices in the interface language when a translation exists (with a box to
// show the English original). Built in the language of the moment it opens;
// GUI thread.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QPlainTextEdit;
class QVBoxLayout;

class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent = nullptr);
    ~AboutDialog() override;

    // Whether legal tab index (0 licence, 1 notices) has a translation in the
    // current language.
    bool hasTranslatedLegal(int index) const;
    // Sets a legal tab's "English original" box; the tab reloads.
    void setEnglishOriginal(int index, bool on);

Q_SIGNALS:
    void checkUpdates();

private:
    // The update state, the automatic-check box and "Check for updates…"
    // (installed copies only).
    void addUpdateArea(QVBoxLayout *layout);
    QWidget *makeLegalTab(int index, const QString &baseName);
    void showLegal(int index);

    struct LegalTab {
        QString baseName;
        QCheckBox *englishOriginal = nullptr;
        QPlainTextEdit *view = nullptr;
        QString shownFile;
    };
    LegalTab legal[2];
};

// "<base name>.<current language>.txt".
QString translatedLegalName(const QString &baseName);
// Fills a read-only view with a legal file of the "legal" folder (by name),
// right-to-left and wrapped for an Arabic file; "File not found: <path>" when
// it cannot be opened.
void loadLegalText(QPlainTextEdit *view, const QString &fileName);
// The "legal" folder beside the program.
QString legalFolder();
