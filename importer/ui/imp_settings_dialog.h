// The clip settings window as a Qt dialog (see imp_window.h for how the
// plug-in runs it). Controls carry the object name "c<id>" of their control
// id (103 output, 108 exposure, 125 trackbar, ...), so tests find them.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <QDialog>

#include "importer/imp_fields.h"
#include "importer/ui/imp_window.h"
#include "platform/vx_thread.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;

class ImpSettingsDialog : public QDialog {
public:
    ImpSettingsDialog(QWidget *owner, const char16_t *path, const ImportSettings &settings,
                      const ImpPreviewSource *preview, int lang);
    ~ImpSettingsDialog() override;

    // What OK wrote back.
    const ImportSettings &settings() const { return settings_; }
    bool useDefault() const { return use_default_; }
    // K, the label column's width in dialog units.
    int labelColumn() const { return k_; }
    // The width of a text in dialog units of this window's font.
    int textUnits(const QString &text) const;
    bool hasPreview() const { return worker_.started != 0; }
    // The frame of the picture shown (-1: none yet) and the number of the
    // render request it answered.
    int64_t shownFrame() const;
    uint32_t shownRequest() const;
    uint32_t lastRequest() const;

    void accept() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct NumField {
        QLineEdit *edit = nullptr;
        QToolButton *up = nullptr, *down = nullptr;
        ImpWheel wheel = {};
    };
    class Picture;

    int px(int du) const;
    int py(int du) const;
    void place(QWidget *w, int x, int y, int width, int height);
    QLabel *label(int id, const QString &text, int x, int y, int w, int h);
    void numeric(int field, int edit_id, int arrows_id, int x, int y, int w);
    void buildControls(bool with_preview);
    void showSettings();
    void readControls();
    void enableRules();
    void lutDisplay();
    void stepField(int field, int direction, Qt::KeyboardModifiers mods);
    void chooseLut();
    void requestRender();
    static void *previewMain(void *dialog);
    void previewLoop();
    void rendered();

    const char16_t *path_;
    ImportSettings settings_;
    bool use_default_ = false;
    int lang_;
    ImpPreviewSource preview_ = {};
    bool ready_ = false;
    int base_x_ = 1, base_y_ = 1;  // pixels of 4 horizontal / 8 vertical dialog units
    int client_w_ = 0;
    bool rtl_ = false;
    int k_ = 40, f_ = 0;

    QComboBox *output_ = nullptr, *wb_ = nullptr, *debayer_ = nullptr;
    QLabel *lut_name_ = nullptr, *lut_note_ = nullptr, *nr_note_ = nullptr, *position_ = nullptr;
    QLabel *kelvin_unit_ = nullptr, *tint_label_ = nullptr, *nr_label_ = nullptr, *nr_unit_ = nullptr;
    QPushButton *lut_choose_ = nullptr, *lut_off_ = nullptr;
    QCheckBox *hot_ = nullptr, *stab_ = nullptr, *cpu_ = nullptr, *save_default_ = nullptr;
    QSlider *trackbar_ = nullptr;
    Picture *picture_ = nullptr;
    NumField fields_[IMP_FIELD_COUNT];

    // Shared with the preview thread under lock_.
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool woken_ = false, stop_ = false;
    ImportSettings slot_settings_ = {};
    int64_t slot_frame_ = 0;
    uint32_t slot_request_ = 0, shown_request_ = 0;
    int64_t shown_frame_ = -1;
    uint8_t *bitmap_ = nullptr;
    int32_t bitmap_w_ = 0, bitmap_h_ = 0;
    int nr_state_ = 0;
    VxThread worker_ = {};
};
