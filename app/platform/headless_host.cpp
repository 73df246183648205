/*
 * Plays a dialog's logic against controls held in memory, and lets such dialogs find each other by
 * title. A user action first checks that the control can be used, then changes its state, calls
 * the dialog's handler and ends in Settle, which destroys the dialog if the handler ended it. The
 * dialog calls back through the DialogHost methods, where Find looks up the control and notes ids
 * the template lacks. Open has to come before the control actions, since these call straight into
 * dialog_.
 */
#include "app/platform/headless_host.h"

#include <algorithm>
#include <cstring>

// Gives the full byte length whatever cut_at is, so a caller can tell from a smaller Get result
// that the path was cut.
uint32_t ListDropSource::Length(uint32_t index) {
    return index < paths_.size() ? static_cast<uint32_t>(paths_[index].size()) : 0;
}

// Copies at most size - 1 bytes to leave room for the terminator, and returns the count without
// it: a 10-byte path with size 8 gives 7, and with cut_at 4 gives 4.
uint32_t ListDropSource::Get(uint32_t index, char *buffer, uint32_t size) {
    if (index >= paths_.size() || size == 0) return 0;
    uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(paths_[index].size()), size - 1);
    if (cut_at > 0) n = std::min(n, cut_at);
    std::memcpy(buffer, paths_[index].data(), n);
    buffer[n] = '\0';
    return n;
}

// An unknown resource leaves the host without controls and unregistered, so a finder can't return
// it.
HeadlessHost::HeadlessHost(int resource, HeadlessWindowFinder *finder)
    : resource_(resource), finder_(finder) {
    const DialogTemplate *t = FindDialogTemplate(resource);
    if (t == nullptr) return;
    title_ = t->title;
    int group_start = 0;
    for (const ControlTemplate &c : t->controls) {
        // Radios that follow one another form one group, as auto radio buttons do.
        if (c.kind != ControlKind::kRadio) group_start = 0;
        // Skipped only after the group reset above, so a label without an id still ends a run of
        // radios.
        if (c.id == kNoControlId) continue;
        HeadlessControl &control = controls_[c.id];
        control.kind = c.kind;
        control.text = c.text;
        control.accepts_drops = c.kind == ControlKind::kEdit;
        if (c.kind == ControlKind::kRadio) {
            if (group_start == 0) group_start = c.id;
            group_[c.id] = group_start;
        }
    }
    if (finder_ != nullptr) finder_->Register(this);
}

HeadlessHost::~HeadlessHost() {
    if (finder_ != nullptr) finder_->Unregister(this);
}

void HeadlessHost::Open(Dialog &dialog) {
    dialog_ = &dialog;
    dialog.Attach(this);
    dialog.OnInitDialog();
    // OnInitDialog may already have ended the dialog.
    Settle();
}

int HeadlessHost::Run(Dialog &dialog, const Script &script) {
    Open(dialog);
    if (script && !ended_) script(*this);
    if (!ended_) {
        EndDialog(kIdCancel);
        Settle();
    }
    return result_;
}

// EndDialog only sets ended_, so OnDestroy waits for the next Settle, normally after the handler
// has returned. destroyed_ is set first, which keeps a nested Settle from calling OnDestroy twice.
void HeadlessHost::Settle() {
    if (ended_ && !destroyed_ && dialog_ != nullptr) {
        destroyed_ = true;
        timers_.clear();
        dialog_->OnDestroy();
    }
}

HeadlessControl *HeadlessHost::Find(int id) {
    const auto it = controls_.find(id);
    if (it != controls_.end()) return &it->second;
    if (std::find(unknown_.begin(), unknown_.end(), id) == unknown_.end()) unknown_.push_back(id);
    return nullptr;
}

const HeadlessControl &HeadlessHost::control(int id) const {
    static const HeadlessControl kMissing{};
    const auto it = controls_.find(id);
    return it == controls_.end() ? kMissing : it->second;
}

bool HeadlessHost::Usable(int id) {
    const HeadlessControl *c = Find(id);
    return c != nullptr && c->enabled && c->visible && !destroyed_;
}

bool HeadlessHost::Click(int id) {
    if (!Usable(id)) return false;
    HeadlessControl &c = controls_[id];
    if (c.kind == ControlKind::kCheck) c.value = c.value ? 0 : 1;
    if (c.kind == ControlKind::kRadio) {
        // Radios share the first id of their run: clicking 1001 in the main dialog sets it to 1
        // and sets 1000, the first of the same run, to 0.
        for (auto &[other, first] : group_)
            if (first == group_[id]) controls_[other].value = other == id ? 1 : 0;
    }
    dialog_->OnControl(id, ControlEvent::kClicked);
    Settle();
    return true;
}

bool HeadlessHost::Type(int id, const std::string &text) {
    if (!Usable(id)) return false;
    controls_[id].text = text;
    dialog_->OnControl(id, ControlEvent::kChanged);
    Settle();
    return true;
}

bool HeadlessHost::LeaveField(int id) {
    if (!Usable(id)) return false;
    dialog_->OnControl(id, ControlEvent::kKillFocus);
    Settle();
    return true;
}

bool HeadlessHost::Select(int id, int index) {
    if (!Usable(id)) return false;
    controls_[id].value = index;
    dialog_->OnControl(id, ControlEvent::kSelChange);
    Settle();
    return true;
}

bool HeadlessHost::Slide(int id, int position) {
    if (!Usable(id)) return false;
    HeadlessControl &c = controls_[id];
    // Before SetRange both bounds are 0, so any position becomes 0; with 1 to 5, 9 becomes 5.
    c.value = std::clamp(position, c.low, c.high);
    dialog_->OnControl(id, ControlEvent::kScroll);
    Settle();
    return true;
}

bool HeadlessHost::Drop(int id, ListDropSource &files) {
    if (!Usable(id) || !controls_[id].accepts_drops) return false;
    dialog_->OnDropFiles(id, files);
    Settle();
    return true;
}

void HeadlessHost::Tick() {
    if (destroyed_) return;
    // A copy: a handler may restart or stop timers.
    const std::map<int, uint32_t> running = timers_;
    // Fires by ascending timer id without regard to the interval. A timer stopped by an earlier
    // handler still fires in this round.
    for (const auto &entry : running) {
        // A message box script may click a button from inside OnTimer and so destroy the dialog in
        // mid-loop.
        if (destroyed_) break;
        dialog_->OnTimer(entry.first);
    }
    Settle();
}

void HeadlessHost::SendUserMessage(uint32_t message) {
    if (destroyed_ || dialog_ == nullptr) return;
    dialog_->OnUserMessage(message);
    Settle();
}

void HeadlessHost::Paint() {
    if (destroyed_ || dialog_ == nullptr) return;
    painting_ = true;
    dialog_->OnPaint();
    painting_ = false;
}

int HeadlessHost::QueryDragIcon() {
    return destroyed_ || dialog_ == nullptr ? 0 : dialog_->OnQueryDragIcon();
}

void HeadlessHost::DrawIcon(int icon, int x, int y) {
    // Outside a paint the window system draws nothing.
    if (painting_) drawn_icons.push_back({icon, x, y});
}

// Asks the map directly, so probing for an optional control doesn't add to unknown_.
bool HeadlessHost::HasControl(int id) {
    return controls_.count(id) != 0;
}

void HeadlessHost::SetText(int id, const std::string &text) {
    if (HeadlessControl *c = Find(id)) c->text = text;
}

std::string HeadlessHost::GetText(int id) {
    const HeadlessControl *c = Find(id);
    return c != nullptr ? c->text : std::string();
}

// A slider without a range yet keeps the value as given; with 1 to 5 set, 9 is stored as 5. Unlike
// Slide, this doesn't call the dialog's handler.
void HeadlessHost::SetValue(int id, int value) {
    if (HeadlessControl *c = Find(id)) {
        c->value = c->kind == ControlKind::kSlider && c->high > c->low
                       ? std::clamp(value, c->low, c->high)
                       : value;
    }
}

int HeadlessHost::GetValue(int id) {
    const HeadlessControl *c = Find(id);
    return c != nullptr ? c->value : 0;
}

void HeadlessHost::SetRange(int id, int low, int high) {
    if (HeadlessControl *c = Find(id)) {
        c->low = low;
        c->high = high;
    }
}

void HeadlessHost::AddItem(int id, const std::string &text) {
    if (HeadlessControl *c = Find(id)) c->items.push_back(text);
}

void HeadlessHost::Enable(int id, bool enabled) {
    if (HeadlessControl *c = Find(id)) c->enabled = enabled;
}

bool HeadlessHost::IsEnabled(int id) {
    const HeadlessControl *c = Find(id);
    return c != nullptr && c->enabled;
}

void HeadlessHost::Show(int id, bool shown) {
    if (HeadlessControl *c = Find(id)) c->visible = shown;
}

void HeadlessHost::SetFocus(int id) {
    if (Find(id) != nullptr) focus_ = id;
}

void HeadlessHost::SendToBack(int id) {
    if (HeadlessControl *c = Find(id)) c->at_bottom = true;
}

void HeadlessHost::AcceptDrops(int id, bool accept) {
    if (HeadlessControl *c = Find(id)) c->accepts_drops = accept;
}

void HeadlessHost::SetWindowTitle(const std::string &title) {
    title_ = title;
}

void HeadlessHost::AppendSystemMenu(uint32_t command, const std::string &text) {
    menu_.emplace_back(command, text);
}

void HeadlessHost::Restore() {
    minimised_ = false;
    ++restores;
}

int HeadlessHost::ShowMessage(const std::string &text, uint32_t) {
    boxes.push_back(text);
    return on_message ? on_message(*this, text) : kIdOk;
}

bool HeadlessHost::OpenFileDialog(const FileDialogRequest &request, std::string *path) {
    return on_file_dialog && on_file_dialog(request, path);
}

bool HeadlessHost::BrowseFolder(const FolderDialogRequest &request, std::string *path) {
    return on_browse_folder && on_browse_folder(request, path);
}

// The child gets no finder, so FindByTitle can't see it, and no on_message, so its boxes answer
// kIdOk unless on_child sets one. Its unknown ids join this host's list without duplicates, so one
// check covers both.
int HeadlessHost::RunModal(int resource, Dialog &dialog) {
    children_run.push_back(resource);
    HeadlessHost child(resource);
    const int result = child.Run(dialog, on_child);
    for (int id : child.unknown_ids())
        if (std::find(unknown_.begin(), unknown_.end(), id) == unknown_.end())
            unknown_.push_back(id);
    return result;
}

void HeadlessHost::EndDialog(int result) {
    // The first result stands: kIdOk followed by kIdCancel still returns kIdOk.
    if (ended_) return;
    ended_ = true;
    result_ = result;
}

// The handle is the host's address. With equal titles the host registered first wins, and 0 means
// none.
WindowFinder::Window HeadlessWindowFinder::FindByTitle(const std::string &title) {
    for (HeadlessHost *h : hosts_)
        if (!h->destroyed() && h->title() == title) return reinterpret_cast<Window>(h);
    return 0;
}

// Notes the message even when no host matches. The handle is only compared with registered hosts,
// never turned back into a pointer.
void HeadlessWindowFinder::Send(Window window, uint32_t message, uintptr_t, intptr_t) {
    sent.push_back(message);
    for (HeadlessHost *h : hosts_)
        if (reinterpret_cast<Window>(h) == window) h->SendUserMessage(message);
}

void HeadlessWindowFinder::BringToFront(Window window) {
    for (HeadlessHost *h : hosts_)
        if (reinterpret_cast<Window>(h) == window) h->foreground = true;
}

void HeadlessWindowFinder::Register(HeadlessHost *host) {
    hosts_.push_back(host);
}

void HeadlessWindowFinder::Unregister(HeadlessHost *host) {
    hosts_.erase(std::remove(hosts_.begin(), hosts_.end(), host), hosts_.end());
}
