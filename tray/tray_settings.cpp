// The disk settings window.
#include "tray/tray_settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QSignalBlocker>
#include <QTimer>
#include <QVector>

#include <stdlib.h>
#include <string.h>

#include <new>

#include "disk/config/disk_text.h"
#include "tray/tray_autostart.h"
#include "tray/tray_ui.h"

namespace {

// Data roles of a list row.
enum {
    ROLE_INDEX = Qt::UserRole,
    ROLE_NAME,
    ROLE_PATH,
    ROLE_OFFLINE,
};

constexpr int ROW_DU = 12;
constexpr int ROW_INSET_PX = 6;
constexpr int NAME_SHARE_PERCENT = 36;

struct SettingsState {
    DiskFolders list;  // its path set aside: adding a folder does not save
    char16_t list_path[DISK_FILE_PATH_UNITS];
    // folders.txt as read at opening, the edits in the window counted from
    // it; opened_held is 0 when it could not be kept (OK then saves the
    // window's list as it stands).
    DiskFolders opened;
    int opened_held;
    DiskSettings settings;
    std::function<void()> saved;
};

QPointer<QDialog> g_window;
SettingsPicker g_picker;

QString qs(const char16_t *s)
{
    return QString::fromUtf16(s);
}

const char16_t *u16(const QString &s)
{
    return reinterpret_cast<const char16_t *>(s.utf16());
}

QString formatted(int text, const QString &value)
{
    char16_t out[600];
    tray_format(out, sizeof out / sizeof out[0], tray_text(text), u16(value));
    return qs(out);
}

QString drive_name(char16_t letter)
{
    return QString(QChar(letter)) + QLatin1Char(':');
}

// A row: the disk name in the left 36 %, the folder's path in the rest;
// offline folders greyed with "(not connected)".
class RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(int row_px, QObject *parent) : QStyledItemDelegate(parent), row_px_(row_px) {}

    void paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &idx) const override
    {
        const QRect r = opt.rect;
        const bool selected = opt.state & QStyle::State_Selected;
        p->save();
        p->fillRect(r, QColor::fromRgb(selected ? TRAY_RGB_SELECTED : TRAY_RGB_BASE));
        const bool offline = idx.data(ROLE_OFFLINE).toBool();
        const int name_w = r.width() * NAME_SHARE_PERCENT / 100;
        QRect name_r(r.x() + ROW_INSET_PX, r.y(), name_w - ROW_INSET_PX, r.height());
        QRect path_r(r.x() + name_w + ROW_INSET_PX, r.y(), r.width() - name_w - 2 * ROW_INSET_PX, r.height());
        const bool rtl = opt.direction == Qt::RightToLeft;
        if (rtl) {
            name_r.moveLeft(r.x() + r.right() - name_r.right());
            path_r.moveLeft(r.x() + r.right() - path_r.right());
        }
        p->setLayoutDirection(opt.direction);
        p->setFont(opt.font);
        const int align = Qt::AlignVCenter | Qt::TextSingleLine | (rtl ? Qt::AlignRight : Qt::AlignLeft);
        const QFontMetrics &fm = opt.fontMetrics;
        p->setPen(QColor::fromRgb(offline ? TRAY_RGB_DISABLED : TRAY_RGB_TEXT));
        p->drawText(name_r, align, fm.elidedText(idx.data(ROLE_NAME).toString(), Qt::ElideRight, name_r.width()));
        p->setPen(QColor::fromRgb(offline ? TRAY_RGB_DISABLED : TRAY_RGB_SECONDARY));
        p->drawText(path_r, align, fm.elidedText(idx.data(ROLE_PATH).toString(), Qt::ElideMiddle, path_r.width()));
        p->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &opt, const QModelIndex &) const override
    {
        return QSize(opt.rect.width(), row_px_);
    }

private:
    int row_px_;
};

QListWidget *list_of(QDialog *dlg)
{
    return static_cast<QListWidget *>(tray_control(dlg, SETTINGS_ID_LIST));
}

QComboBox *combo_of(QDialog *dlg)
{
    return static_cast<QComboBox *>(tray_control(dlg, SETTINGS_ID_LETTER));
}

QAbstractButton *button_of(QDialog *dlg, int id)
{
    return qobject_cast<QAbstractButton *>(tray_control(dlg, id));
}

void enable_row_buttons(QDialog *dlg)
{
    const bool selected = list_of(dlg)->currentRow() >= 0 && !list_of(dlg)->selectedItems().isEmpty();
    tray_control(dlg, SETTINGS_ID_RENAME)->setEnabled(selected);
    tray_control(dlg, SETTINGS_ID_REMOVE)->setEnabled(selected);
}

void enable_combo(QDialog *dlg)
{
    combo_of(dlg)->setEnabled(button_of(dlg, SETTINGS_ID_FIXED)->isChecked());
}

void fill_folders(QDialog *dlg, SettingsState *st, int row)
{
    QListWidget *l = list_of(dlg);
    // Quiet while the rows are replaced: the emptied list would disable
    // Rename and Remove for a moment, and the focus on one of them would
    // move on to the letter's radio button.
    const QSignalBlocker quiet(l);
    l->clear();
    for (int i = 0; i < st->list.count; i++) {
        const DiskFolder &f = st->list.items[i];
        const bool offline = f.current_path[0] == 0;
        // A path reads left to right in an Arabic row too: the mark in
        // front keeps its leading '/', which has no direction of its own,
        // from being drawn at the path's right end.
        QString path = QChar(0x200E) + qs(f.last_path);
        if (offline)
            path = path + QLatin1String("  (") + tray_string(TRAY_TEXT_NOT_CONNECTED) + QLatin1Char(')');
        auto *item = new QListWidgetItem(l);
        item->setData(ROLE_INDEX, i);
        item->setData(ROLE_NAME, qs(f.name));
        item->setData(ROLE_PATH, path);
        item->setData(ROLE_OFFLINE, offline);
    }
    if (st->list.count > 0)
        l->setCurrentRow(row < st->list.count ? (row < 0 ? 0 : row) : st->list.count - 1);
    enable_row_buttons(dlg);
}

void fill_letters(QDialog *dlg, SettingsState *st)
{
    char16_t letters[32];
    int select = 0;
    const int n = settings_letters(&st->settings, letters, &select);
    QComboBox *c = combo_of(dlg);
    c->clear();
    for (int i = 0; i < n; i++)
        c->addItem(drive_name(letters[i]), int(letters[i]));
    if (n > 0)
        c->setCurrentIndex(select);
}

void remove_folder(DiskFolders *list, int i)
{
    if (i < 0 || i >= list->count)
        return;
    memmove(&list->items[i], &list->items[i + 1], sizeof(DiskFolder) * size_t(list->count - i - 1));
    list->count--;
}

// The folder picker, or the test's answer.
QString pick_folder(QWidget *parent)
{
    if (g_picker)
        return g_picker(parent);
    return QFileDialog::getExistingDirectory(parent, tray_string(TRAY_TEXT_FOLDERS_HEADING), QString(),
                                             QFileDialog::ShowDirsOnly);
}

void add_folder(QDialog *dlg, SettingsState *st)
{
    const QString folder = pick_folder(dlg);
    if (folder.isEmpty())
        return;
    if (st->list.count >= SETTINGS_MAX_FOLDERS) {
        tray_message_box(dlg, tray_string(TRAY_TEXT_TOO_MANY));
        return;
    }
    // The list is saved on OK, one folder a line with its fields between
    // tabs: a path holding a tab or a line break would come back as another
    // folder. The list held here has no file while the window is open, so
    // the add would not refuse it.
    const QString full = QFileInfo(folder).canonicalFilePath();
    const bool breaks =
        full.contains(QLatin1Char('\t')) || full.contains(QLatin1Char('\n')) || full.contains(QLatin1Char('\r'));
    const int before = st->list.count;
    char err[256];
    const int idx = breaks ? -1 : disk_folders_add(&st->list, u16(folder), err, sizeof err);
    if (idx < 0)
        tray_message_box(dlg, tray_string(TRAY_TEXT_CANNOT_ADD));
    else if (st->list.count == before)
        tray_message_box(dlg, formatted(TRAY_TEXT_ALREADY_LISTED, qs(st->list.items[idx].name)));
    fill_folders(dlg, st, idx < 0 ? 0 : idx);
}

struct RenameArgs {
    SettingsState *st;
    int row;
    QString name;  // the new name on OK
};

void rename_init(QDialog *dlg, void *param)
{
    auto *a = static_cast<RenameArgs *>(param);
    tray_dialog_setup(dlg, nullptr);
    tray_dialog_icons(dlg);
    dlg->setWindowTitle(tray_string(TRAY_TEXT_RENAME_TITLE));
    const QString current = qs(a->st->list.items[a->row].name);
    const QString note = formatted(TRAY_TEXT_RENAME_NOTE, current);
    int h = 0;
    tray_measure_text(dlg, nullptr, note, 222, &h);
    auto *edit = static_cast<QLineEdit *>(tray_add_control(dlg, TRAY_EDIT, current,
                                                           TRAY_STYLE_BORDER | TRAY_STYLE_TABSTOP, 14, 12, 222,
                                                           13, SETTINGS_ID_RENAME_EDIT, nullptr));
    edit->setMaxLength(SETTINGS_NAME_MAX_CHARS);
    tray_add_control(dlg, TRAY_STATIC, note, 0, 14, 32, 222, h, TRAY_ID_NOTE_FIRST, nullptr);
    auto *ok = static_cast<QPushButton *>(tray_add_control(dlg, TRAY_DEFAULT_BUTTON, tray_string(TRAY_TEXT_OK),
                                                           TRAY_STYLE_TABSTOP, 128, h + 44, 54, 14,
                                                           SETTINGS_ID_OK, nullptr));
    auto *cancel = static_cast<QPushButton *>(tray_add_control(dlg, TRAY_BUTTON, tray_string(TRAY_TEXT_CANCEL),
                                                               TRAY_STYLE_TABSTOP, 186, h + 44, 54, 14,
                                                               SETTINGS_ID_CANCEL, nullptr));
    tray_dialog_place(dlg, 250, h + 66);
    QObject::connect(cancel, &QPushButton::clicked, dlg, [dlg] { dlg->done(0); });
    QObject::connect(ok, &QPushButton::clicked, dlg, [dlg, a, edit] {
        QString name;
        const int refused = settings_check_name(&a->st->list, a->row, edit->text(), &name);
        if (refused == TRAY_TEXT_NAME_INVALID) {
            tray_message_box(dlg, tray_string(TRAY_TEXT_NAME_INVALID));
            return;
        }
        if (refused == TRAY_TEXT_NAME_TAKEN) {
            tray_message_box(dlg, formatted(TRAY_TEXT_NAME_TAKEN, name));
            return;
        }
        a->name = name;
        dlg->done(1);
    });
    edit->setFocus();
    edit->selectAll();
}

void rename_folder(QDialog *dlg, SettingsState *st)
{
    const int row = list_of(dlg)->currentRow();
    if (row < 0 || row >= st->list.count)
        return;
    RenameArgs a{st, row, QString()};
    if (tray_dialog(dlg, rename_init, &a, false) != 1)
        return;
    disk_u16_copy(st->list.items[row].name, DISK_NAME_UNITS, u16(a.name));
    fill_folders(dlg, st, row);
}

void remove_selected(QDialog *dlg, SettingsState *st)
{
    const int row = list_of(dlg)->currentRow();
    if (row < 0 || row >= st->list.count)
        return;
    if (tray_message_box(dlg, formatted(TRAY_TEXT_REMOVE_ASK, qs(st->list.items[row].name)),
                         tray_string(TRAY_TEXT_REMOVE), tray_string(TRAY_TEXT_CANCEL)) != 1)
        return;
    remove_folder(&st->list, row);
    fill_folders(dlg, st, row);
}

// Exactly the same text.
bool same_u16(const char16_t *a, const char16_t *b)
{
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

// The same line of folders.txt: every field the file keeps.
bool same_stored(const DiskFolder &a, const DiskFolder &b)
{
    return a.serial == b.serial && a.network == b.network && same_u16(a.name, b.name) &&
           same_u16(a.volume_id, b.volume_id) && same_u16(a.label, b.label) && same_u16(a.inside, b.inside) &&
           same_u16(a.last_path, b.last_path);
}

// The first entry of list not yet used that is the same folder as f, or -1.
int find_same(const DiskFolders *list, const DiskFolder &f, QVector<char> &used)
{
    for (int i = 0; i < list->count; i++)
        if (!used[i] && disk_folder_same(&list->items[i], &f)) {
            used[i] = 1;
            return i;
        }
    return -1;
}

bool name_taken(const DiskFolder *items, int count, int self)
{
    for (int i = 0; i < count; i++)
        if (i != self && disk_u16_casecmp(items[i].name, items[self].name) == 0)
            return true;
    return false;
}

// Another writer (dngdisk --add-folder, a second window) may have changed
// folders.txt while the window was open, and OK saving the window's own
// copy would undo that: a folder added meanwhile would be lost. now (the
// file as it is at OK) gets the window's edits instead, counted from the
// list the window opened with: folders removed in the window go, renamed
// ones take their new names, added ones are appended. A folder that nobody
// else changed is saved as the window holds it (its places as found now);
// what others added, removed or changed stays. A name from the window that
// a folder added meanwhile holds gets " (2)", " (3)", ... 0, or -1 when out
// of memory (now unchanged).
int merge_folders(const DiskFolders *opened, const DiskFolders *edited, DiskFolders *now)
{
    const int cap = now->count + edited->count;
    DiskFolder *out = static_cast<DiskFolder *>(malloc(sizeof(DiskFolder) * size_t(cap > 0 ? cap : 1)));
    if (!out)
        return -1;
    QVector<int> edited_of(opened->count, -1), origin(edited->count, -1);
    QVector<char> used(opened->count, 0);
    for (int e = 0; e < edited->count; e++) {
        origin[e] = find_same(opened, edited->items[e], used);
        if (origin[e] >= 0)
            edited_of[origin[e]] = e;
    }
    QVector<char> named(cap, 0);  // the name is the window's: it yields to others
    int n = 0;
    used.fill(0);
    for (int d = 0; d < now->count; d++) {
        const DiskFolder &f = now->items[d];
        const int o = find_same(opened, f, used);
        if (o < 0) {
            out[n++] = f;
            continue;
        }
        const int e = edited_of[o];
        if (e < 0)
            continue;  // removed in the window
        const DiskFolder &w = edited->items[e];
        const bool renamed = !same_u16(w.name, opened->items[o].name);
        out[n] = same_stored(f, opened->items[o]) ? w : f;
        if (renamed)
            disk_u16_copy(out[n].name, DISK_NAME_UNITS, w.name);
        named[n++] = renamed;
    }
    for (int e = 0; e < edited->count; e++) {
        if (origin[e] >= 0)
            continue;
        bool listed = false;
        for (int d = 0; d < now->count && !listed; d++)
            listed = disk_folder_same(&now->items[d], &edited->items[e]) != 0;
        if (listed)
            continue;  // added meanwhile by another writer too
        out[n] = edited->items[e];
        named[n++] = 1;
    }
    for (int i = 0; i < n; i++) {
        if (!named[i] || !name_taken(out, n, i))
            continue;
        char16_t base[DISK_NAME_UNITS];
        disk_u16_copy(base, DISK_NAME_UNITS, out[i].name);
        // One of n + 1 numbers is always free.
        for (int k = 2; k <= n + 2 && name_taken(out, n, i); k++) {
            const QString suffix = QStringLiteral(" (%1)").arg(k);
            const int keep = DISK_NAME_UNITS - 1 - int(suffix.size());
            disk_u16_ncopy(out[i].name, DISK_NAME_UNITS, base, size_t(keep));
            disk_u16_append(out[i].name, DISK_NAME_UNITS, u16(suffix));
        }
    }
    free(now->items);
    now->items = out;
    now->count = n;
    now->cap = cap > 0 ? cap : 1;
    return 0;
}

// OK: 1 saved, 0 the window stays open.
int apply(QDialog *dlg, SettingsState *st)
{
    DiskSettings s = st->settings;
    s.tray = button_of(dlg, SETTINGS_ID_TRAY)->isChecked() ? 1 : 0;
    s.autostart = button_of(dlg, SETTINGS_ID_AUTOSTART)->isChecked() ? 1 : 0;
    char16_t letter = 0;
    if (button_of(dlg, SETTINGS_ID_FIXED)->isChecked() && combo_of(dlg)->currentIndex() >= 0)
        letter = char16_t(combo_of(dlg)->currentData().toInt());
    if (letter && !disk_letter_usable(letter) && !disk_drive_is_ours(letter)) {
        tray_message_box(dlg, formatted(TRAY_TEXT_LETTER_CHOOSE, drive_name(letter)));
        fill_letters(dlg, st);
        return 0;
    }
    s.letter = letter;
    // Both files are read again and saved under the configuration's lock, so
    // that an --add-folder (which holds it from its load to its save) is
    // neither undone nor undoes this save.
    const int lock = disk_config_lock(st->list_path[0] ? st->list_path : s.path);
    // disk.ini as it is now with what the user changed in the window. The
    // window never changes the remembered automatic letter, but the running
    // disk stores the one it chose, also while the window is open: the
    // file's letter is kept, not the one read at opening.
    DiskSettings now;
    if (s.path[0] && disk_settings_load(&now, s.path) == 0) {
        if (s.letter != st->settings.letter)
            now.letter = s.letter;
        if (s.tray != st->settings.tray)
            now.tray = s.tray;
        if (s.autostart != st->settings.autostart)
            now.autostart = s.autostart;
        s = now;
    }
    DiskFolders cur;
    memset(&cur, 0, sizeof cur);
    const bool merged = st->list_path[0] && st->opened_held && disk_folders_load(&cur, st->list_path) == 0 &&
                        cur.path[0] && merge_folders(&st->opened, &st->list, &cur) == 0;
    // A failed save leaves the file as it was and the disk as it is: the
    // window stays open with the edits, so that they are not lost unseen.
    int folders_saved;
    if (merged) {
        folders_saved = disk_folders_save(&cur) == 0;
    } else {
        disk_u16_copy(st->list.path, DISK_FILE_PATH_UNITS, st->list_path);
        folders_saved = disk_folders_save(&st->list) == 0;
        st->list.path[0] = 0;
    }
    disk_folders_free(&cur);
    const int settings_saved = folders_saved && disk_settings_save(&s) == 0;
    disk_config_unlock(lock);
    if (!settings_saved) {
        tray_message_box(dlg, tray_string(TRAY_TEXT_NOT_SAVED));
        return 0;
    }
    tray_set_autostart(s.autostart, QCoreApplication::applicationFilePath().toUtf8().constData());
    st->settings = s;
    if (st->saved)
        st->saved();
    return 1;
}

void settings_init(QDialog *dlg, void *param)
{
    auto *st = static_cast<SettingsState *>(param);
    dlg->setProperty("vx_settings", QVariant::fromValue(static_cast<void *>(st)));
    TrayStyle style;
    tray_dialog_setup(dlg, &style);
    tray_dialog_icons(dlg);
    dlg->setWindowTitle(tray_string(TRAY_TEXT_TITLE));

    int h1 = 0, h2 = 0;
    tray_measure_text(dlg, nullptr, tray_string(TRAY_TEXT_FOLDERS_NOTE), 302, &h1);
    tray_measure_text(dlg, nullptr, tray_string(TRAY_TEXT_LETTER_NOTE), 302, &h2);
    const int w = tray_measure_text(dlg, nullptr, tray_string(TRAY_TEXT_AUTO), 0, nullptr);
    const int b = settings_button_width(tray_measure_text(dlg, nullptr, tray_string(TRAY_TEXT_ADD), 0, nullptr),
                                        tray_measure_text(dlg, nullptr, tray_string(TRAY_TEXT_RENAME), 0, nullptr),
                                        tray_measure_text(dlg, nullptr, tray_string(TRAY_TEXT_REMOVE), 0, nullptr));
    const int y = h1, z = h1 + h2;
    struct Control {
        int id;
        TrayControlClass cls;
        int text;  // -1: none
        unsigned style;
        int x, y, w, h;
        bool bold;
    };
    const unsigned tab = TRAY_STYLE_TABSTOP, notify = TRAY_STYLE_NOTIFY;
    const Control controls[] = {
        {921, TRAY_STATIC, TRAY_TEXT_FOLDERS_HEADING, 0, 7, 7, 316, 10, true},
        {901, TRAY_STATIC, -1, 0, 7, 18, 316, 1, false},
        {1902, TRAY_STATIC, TRAY_TEXT_FOLDERS_NOTE, 0, 14, 24, 302, h1, false},
        {SETTINGS_ID_LIST, TRAY_LIST, -1, TRAY_STYLE_VSCROLL | TRAY_STYLE_BORDER | tab, 14, y + 29, 296 - b, 84,
         false},
        {SETTINGS_ID_ADD, TRAY_BUTTON, TRAY_TEXT_ADD, tab, 316 - b, y + 29, b, 14, false},
        {SETTINGS_ID_RENAME, TRAY_BUTTON, TRAY_TEXT_RENAME, tab, 316 - b, y + 47, b, 14, false},
        {SETTINGS_ID_REMOVE, TRAY_BUTTON, TRAY_TEXT_REMOVE, tab, 316 - b, y + 65, b, 14, false},
        {922, TRAY_STATIC, TRAY_TEXT_LETTER_HEADING, 0, 7, y + 123, 316, 10, true},
        {902, TRAY_STATIC, -1, 0, 7, y + 134, 316, 1, false},
        {SETTINGS_ID_AUTO, TRAY_RADIO, -1, TRAY_STYLE_GROUP | tab, 14, y + 141, 10, 11, false},
        {1020, TRAY_STATIC, TRAY_TEXT_AUTO, notify, 27, y + 142, w + 3, 9, false},
        {SETTINGS_ID_FIXED, TRAY_RADIO, -1, 0, w + 44, y + 141, 10, 11, false},
        {1021, TRAY_STATIC, -1, notify, w + 57, y + 142, 1, 9, false},
        {SETTINGS_ID_LETTER, TRAY_COMBO, -1, TRAY_STYLE_VSCROLL | tab, w + 60, y + 139, 40, 120, false},
        {1903, TRAY_STATIC, TRAY_TEXT_LETTER_NOTE, 0, 14, y + 157, 302, h2, false},
        {903, TRAY_STATIC, -1, 0, 7, z + 167, 316, 1, false},
        {SETTINGS_ID_TRAY, TRAY_CHECK, -1, tab, 14, z + 175, 10, 11, false},
        {1030, TRAY_STATIC, TRAY_TEXT_SHOW_ICON, notify, 27, z + 176, 289, 9, false},
        {SETTINGS_ID_AUTOSTART, TRAY_CHECK, -1, tab, 14, z + 190, 10, 11, false},
        {1031, TRAY_STATIC, TRAY_TEXT_AUTOSTART, notify, 27, z + 191, 289, 9, false},
        {904, TRAY_STATIC, -1, 0, 7, z + 207, 316, 1, false},
        {SETTINGS_ID_OK, TRAY_DEFAULT_BUTTON, TRAY_TEXT_OK, tab, 211, z + 215, 54, 14, false},
        {SETTINGS_ID_CANCEL, TRAY_BUTTON, TRAY_TEXT_CANCEL, tab, 269, z + 215, 54, 14, false},
    };
    for (const Control &c : controls)
        tray_add_control(dlg, c.cls, c.text >= 0 ? tray_string(c.text) : QString(), c.style, c.x, c.y, c.w, c.h,
                         c.id, c.bold ? &style.bold : nullptr);
    tray_dialog_place(dlg, 330, z + 236);

    QListWidget *l = list_of(dlg);
    l->setItemDelegate(new RowDelegate(tray_du_to_px_y(tray_dialog_units(dlg), ROW_DU), l));
    l->setUniformItemSizes(true);
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    fill_folders(dlg, st, 0);
    fill_letters(dlg, st);
    button_of(dlg, st->settings.letter ? SETTINGS_ID_FIXED : SETTINGS_ID_AUTO)->setChecked(true);
    enable_combo(dlg);
    button_of(dlg, SETTINGS_ID_TRAY)->setChecked(st->settings.tray != 0);
    button_of(dlg, SETTINGS_ID_AUTOSTART)->setChecked(st->settings.autostart != 0);

    // A label clicks its button (identifier - 1000) when that is enabled.
    for (int id : {1020, 1021, 1030, 1031}) {
        auto *label = static_cast<TrayLabel *>(tray_control(dlg, id));
        QObject::connect(label, &TrayLabel::clicked, dlg, [dlg, id] {
            if (QAbstractButton *btn = button_of(dlg, id - TRAY_ID_LABEL_FIRST)) {
                if (btn->isEnabled()) {
                    btn->click();
                    btn->setFocus();
                }
            }
            enable_combo(dlg);
        });
    }
    for (int id : {SETTINGS_ID_AUTO, SETTINGS_ID_FIXED})
        QObject::connect(button_of(dlg, id), &QAbstractButton::toggled, dlg, [dlg] { enable_combo(dlg); });
    QObject::connect(l, &QListWidget::itemSelectionChanged, dlg, [dlg] { enable_row_buttons(dlg); });
    QObject::connect(button_of(dlg, SETTINGS_ID_OK), &QAbstractButton::clicked, dlg, [dlg, st] {
        if (apply(dlg, st))
            dlg->done(1);
    });
    QObject::connect(button_of(dlg, SETTINGS_ID_CANCEL), &QAbstractButton::clicked, dlg, [dlg] { dlg->done(0); });
    QObject::connect(button_of(dlg, SETTINGS_ID_ADD), &QAbstractButton::clicked, dlg, [dlg, st] {
        add_folder(dlg, st);
    });
    QObject::connect(button_of(dlg, SETTINGS_ID_RENAME), &QAbstractButton::clicked, dlg, [dlg, st] {
        rename_folder(dlg, st);
    });
    QObject::connect(button_of(dlg, SETTINGS_ID_REMOVE), &QAbstractButton::clicked, dlg, [dlg, st] {
        remove_selected(dlg, st);
    });
    g_window = dlg;
    QTimer::singleShot(0, dlg, [dlg] {
        dlg->raise();
        dlg->activateWindow();
    });
}

}  // namespace

void settings_set_picker(SettingsPicker pick)
{
    g_picker = std::move(pick);
}

int settings_button_width(int add_du, int rename_du, int remove_du)
{
    int b = add_du < 53 ? 70 : add_du + 18;
    if (rename_du + 18 > b)
        b = rename_du + 18;
    if (remove_du + 18 > b)
        b = remove_du + 18;
    return b;
}

int settings_check_name(const DiskFolders *list, int row, const QString &typed, QString *name_out)
{
    QString name = typed.left(SETTINGS_NAME_READ_UNITS);
    int a = 0, e = int(name.size());
    while (a < e && name[a] == QLatin1Char(' '))
        a++;
    while (e > a && name[e - 1] == QLatin1Char(' '))
        e--;
    name = name.mid(a, e - a);
    *name_out = name;
    if (!disk_name_valid(u16(name)))
        return TRAY_TEXT_NAME_INVALID;
    for (int i = 0; i < list->count; i++)
        if (i != row && disk_u16_casecmp(list->items[i].name, u16(name)) == 0)
            return TRAY_TEXT_NAME_TAKEN;
    return 0;
}

int settings_letters(const DiskSettings *s, char16_t *letters, int *select_out)
{
    const char16_t want = s->letter ? s->letter : s->auto_letter ? s->auto_letter : u'Z';
    int n = 0;
    *select_out = 0;
    for (char16_t l = u'D'; l <= u'Z'; l++) {
        if (!disk_letter_usable(l) && !disk_drive_is_ours(l) && l != s->letter)
            continue;
        if (l == want)
            *select_out = n;
        letters[n++] = l;
    }
    return n;
}

int settings_open(QWidget *owner, std::function<void()> saved)
{
    if (g_window) {
        g_window->showNormal();
        g_window->raise();
        g_window->activateWindow();
        return 0;
    }
    SettingsState *st = new (std::nothrow) SettingsState;
    if (!st)
        return 0;
    memset(&st->list, 0, sizeof st->list);
    memset(&st->opened, 0, sizeof st->opened);
    char16_t path[DISK_FILE_PATH_UNITS];
    disk_folders_path(path, DISK_FILE_PATH_UNITS);
    disk_folders_load(&st->list, path);
    disk_u16_copy(st->list_path, DISK_FILE_PATH_UNITS, st->list.path);
    st->list.path[0] = 0;
    st->opened = st->list;
    st->opened.items = nullptr;
    st->opened.cap = st->opened.count;
    if (st->list.count > 0)
        st->opened.items = static_cast<DiskFolder *>(malloc(sizeof(DiskFolder) * size_t(st->list.count)));
    st->opened_held = st->list.count == 0 || st->opened.items != nullptr;
    if (st->opened.items)
        memcpy(st->opened.items, st->list.items, sizeof(DiskFolder) * size_t(st->list.count));
    else
        st->opened.count = st->opened.cap = 0;
    disk_folders_resolve(&st->list);
    disk_settings_path(path, DISK_FILE_PATH_UNITS);
    disk_settings_load(&st->settings, path);
    st->saved = std::move(saved);
    const int r = tray_dialog(owner, settings_init, st, true);
    g_window = nullptr;
    disk_folders_free(&st->list);
    disk_folders_free(&st->opened);
    delete st;
    return r == 1 ? 1 : 0;
}

QDialog *settings_window()
{
    return g_window.data();
}
