/*
 * Runs a dialog that lists accepted contacts, searches and pages through them, and stages the
 * selected ones in the sharing dialog's state. Typing and paging both start one kind of background
 * task; its outcome waits in the search slot until the frame step takes it and updates the rows.
 * The list reads those rows by index through a callback, and the frame step then fills the mounted
 * slots with cards. Copies of the picker work on the same state, search slot and list through
 * shared handles. Row data is guarded by the state lock, which is released before a search starts
 * or the sharing dialog is locked.
 */
#include "shell/dialogs/calendar/sharing/contact_picker.hpp"

#include <unordered_set>

#include "core/relationships/client/relationships_client.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_base/abort.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_overlay/runtime/surfaces.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/drawers/calendar_form.hpp"
#include "shell/pages/owned_page_parts.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell::sharing {

const daxo::LockRank kContactPickerStateLockRank{48, "contact picker state"};

namespace {

namespace qw = daxo::quorrel_widgets;
namespace vt = daxo_app_shared::veltan;

std::string_view first_text(const AcceptedContactRow& row) {
  return row.texts.empty() ? std::string_view() : std::string_view(row.texts.front());
}

// The pending search cancelled: its outcome, should it come, is dropped.
void cancel_search(const ContactSearchSlot& slot) {
  // Declared outside the locked block so that a completed result is destroyed only after the
  // slot's lock has been released.
  std::optional<ClientTaskSlot<ContactSearchResult>::Completed> dropped;
  {
    std::lock_guard guard(slot->lock);
    if (!slot->in_flight && !slot->completed) return;
    // The new generation sets a task that is still running apart from whatever is started next in
    // this slot.
    slot->generation = detail::saturating_increment(slot->generation);
    slot->in_flight = false;
    dropped = std::move(slot->completed);
    slot->completed.reset();
  }
  dropped.reset();
  detail::client_task_wake_ui();
}

void clear_loading(const ContactPickerStateHandle& state) {
  std::lock_guard guard(state->lock);
  state->state.loading = false;
}

// The list shows `count` rows afresh: the built cards go, the list remounts.
void reset_list(const ContactPickerList& list, std::uint64_t count) {
  // Cached cards belong to slots of the old mounting, so they go together with the change of
  // count. The count must equal the number of visible rows, because the row callback aborts on an
  // index past their end.
  list.cache.borrow_mut()->clear();
  lv::virtual_list_set_item_count(list.list, count);
  auto v = list.list.borrow_mut();
  v->list_changed = true;
}

// Returns 3 for selected, 1 for pressed and 0 for neither or for a slot without a tile. Selection
// is tested first, so pressing a selected row leaves its look unchanged.
std::uint8_t tile_look(qc::Controller& c, qc::WidgetId slot) {
  const auto* tile = widget_as<qw::quorrel_list_tile::QuorrelListTile>(c, slot);
  if (!tile) return 0;
  if (tile->selected()) return 3;
  if (tile->press.pressed) return 1;
  return 0;
}

void paint_look(qc::Controller& c, qc::WidgetId card, std::uint8_t look) {
  auto* box = widget_as<qw::quorrel_card::QuorrelCard>(c, card);
  if (!box) return;
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  switch (look) {
    case 2:
    case 3:
      box->style.fill = linear_rgba(theme.menu_selected_fill, 1.0f);
      break;
    case 1:
      box->style.fill = linear_rgba(theme.button_fill_selected, 1.0f);
      break;
    default:
      box->style.fill = linear_rgba(theme.panel_fill, theme.panel_fill.a);
      break;
  }
  qc::controller_invalidate_widget(c, card);
}

// The card of one contact row: its label, its third text, and its picture
// (bytes at hand, else text 3 with text 10 as token).
UserCard picker_card(const AcceptedContactRow& row) {
  // A row may carry fewer texts than the card can use, so each index is checked against the size
  // first: a row of four texts can give a subtitle and a picture request, but the request then has
  // an empty token.
  UserCard card;
  card.name = relationships::contact_display_name(row.texts);
  if (row.texts.size() >= 3) card.subtitle = row.texts[2];
  card.compact = true;
  card.list_row = true;
  if (row.supplied_picture) {
    card.picture = row.supplied_picture;
  } else if (row.texts.size() >= 4 && !daxo::trim_unicode_whitespace(row.texts[3]).empty()) {
    card.picture_request = media_cdn_request(row.texts[3], row.texts.size() >= 11 ? row.texts[10] : std::string());
  }
  return card;
}

}  // namespace

// Counts characters rather than bytes, so the search threshold means the same in every script:
// "aé" is three bytes but counts 2. An ill-formed stretch, for which the sequence length is 0, is
// stepped over and counts as one.
std::size_t scalar_length(std::string_view text) noexcept {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    const std::size_t n = daxo::utf8_sequence_length(text, pos);
    pos += n ? n : daxo::utf8_ill_formed_length(text, pos);
  }
  return count;
}

bool picker_search_mode(std::string_view query) noexcept {
  return scalar_length(daxo::trim_unicode_whitespace(query)) >= kPickerSearchFrom;
}

// The result follows the order of the keys, not of the rows: keys 7, 3 over rows keyed 3, 5, 7
// give row 7 and then row 3. A key without a row is passed over, and for rows sharing a key the
// first one wins.
std::vector<AcceptedContactRow> picker_selected_rows(const std::vector<std::uint64_t>& keys,
                                                     const std::vector<AcceptedContactRow>& rows) {
  std::vector<AcceptedContactRow> out;
  for (std::uint64_t key : keys) {
    for (const AcceptedContactRow& row : rows) {
      if (vt::sharing_row_key(row) != key) continue;
      out.push_back(row);
      break;
    }
  }
  return out;
}

// Appends a page while keeping the target's order and dropping rows whose first text is already
// held: a, b merged with b, c gives a, b, c. Rows without texts all count as the same empty id, so
// at most one of them is added.
void picker_merge_rows(std::vector<AcceptedContactRow>& target, std::vector<AcceptedContactRow> page) {
  std::unordered_set<std::string_view> held;
  held.reserve(target.size() + page.size());
  for (const AcceptedContactRow& row : target) held.insert(first_text(row));
  target.reserve(target.size() + page.size());
  for (AcceptedContactRow& row : page) {
    if (held.contains(first_text(row))) continue;
    // The view must name the moved row's own text, not the page's.
    target.push_back(std::move(row));
    held.insert(first_text(target.back()));
  }
}

void picker_stage_rows(vt::SharingDialogStateCell& dialog, const std::vector<AcceptedContactRow>& rows) {
  if (rows.empty()) return;
  std::lock_guard guard(dialog.lock);
  vt::SharingDialogState& s = dialog.state;
  // The permission is read once, under the same lock as the rows, so all contacts staged by this
  // call get the same one. Changing the choice later does not alter them here.
  const std::string role = s.chosen_permission;
  std::unordered_set<std::string> staged;
  for (const vt::StagedAccessRow& row : s.staged_rows) staged.insert(row.principal_id);
  for (const AcceptedContactRow& row : rows) {
    std::string id(daxo::trim_unicode_whitespace(first_text(row)));
    // A blank id is never sent, so it counts as staged already.
    if (id.empty() || staged.contains(id)) continue;
    // Recording the id at once also catches repeats within this batch: " 42 " and "42" both trim
    // to "42" and stage one row.
    staged.insert(id);
    s.staged_rows.push_back(vt::StagedAccessRow{std::move(id), role, vt::StagedContactDetails{row.texts, row.supplied_picture}});
  }
  s.rows_changed = true;
  s.edits += 1;
  s.merge_index.reset();
  s.status_text = ui_string(TextId{10, 60});
}

// Starts from the contacts the sharing dialog already holds, so opening the picker sends no
// request. Without a snapshot the list is empty with a total of 0, which also leaves paging off.
// The rows are copied under the dialog's lock; the picker's own state needs none yet, as the
// picker has not been handed out.
ContactPicker contact_picker_new(const vt::SharingDialogStateCell& dialog, SessionSource session) {
  std::vector<AcceptedContactRow> rows;
  std::uint64_t total = 0;
  {
    std::lock_guard guard(dialog.lock);
    if (dialog.state.snapshot) {
      rows = dialog.state.snapshot->contacts;
      total = dialog.state.snapshot->contacts_total;
    }
  }
  ContactPicker picker;
  picker.session = std::move(session);
  ContactPickerState& s = picker.state->state;
  s.base_rows = rows;
  s.visible_rows = std::move(rows);
  s.base_total = s.current_total = total;
  return picker;
}

// Takes the selection, the visible rows and the dialog's lock one after another, never two at
// once. Only rows visible now can be staged. Returns false when nothing was selected or no
// selected key has a row, or when the list is not built yet, and the caller then keeps the picker
// open.
bool contact_picker_add_selected(const ContactPicker& picker, vt::SharingDialogStateCell& dialog) {
  std::vector<std::uint64_t> keys;
  {
    auto list = picker.list.borrow();
    if (*list) keys = (*list)->list.borrow()->selection;
  }
  std::vector<AcceptedContactRow> visible;
  {
    std::lock_guard guard(picker.state->lock);
    visible = picker.state->state.visible_rows;
  }
  const std::vector<AcceptedContactRow> rows = picker_selected_rows(keys, visible);
  if (rows.empty()) return false;
  picker_stage_rows(dialog, rows);
  detail::client_task_wake_ui();
  return true;
}

// ---- search ----

daxo::async::Task<daxo::Result<ContactSearchResult>> contact_picker_search_task(zrcore::SessionCredentials session,
                                                                               std::string query,
                                                                               std::uint64_t offset, bool append) {
  // The parameters are taken by value because the coroutine can suspend at the awaits below, after
  // the caller's own strings have gone.
  relationships::RelationshipsClient client = relationships::relationships_client_for(std::move(session));
  std::optional<daxo::Result<relationships::ContactListPage>> page;
  if (picker_search_mode(query)) {
    std::string trimmed(daxo::trim_unicode_whitespace(query));
    page.emplace(co_await relationships::relationships_search_accepted_contacts(std::move(client), std::move(trimmed),
                                                                               offset, kPickerPageSize));
  } else {
    page.emplace(
        co_await relationships::relationships_list_accepted_contacts(std::move(client), offset, kPickerPageSize));
  }
  if (!page->ok()) co_return std::move(*page).error();
  ContactSearchResult result;
  // The query travels back with the rows so that the frame step can compare it with the current
  // one and ignore an answer to an older question.
  result.query = std::move(query);
  result.contacts = std::move((*page)->rows);
  result.total = (*page)->total;
  result.append = append;
  co_return result;
}

void contact_picker_start_search(const ContactPicker& picker, std::string query, std::uint64_t offset, bool append) {
  // The session is asked for anew at each search, so a picker left open uses the credentials of
  // that moment. Without any, no request is made and the loading mark is taken back.
  std::optional<zrcore::SessionCredentials> session = picker.session ? picker.session() : std::nullopt;
  if (!session) {
    clear_loading(picker.state);
    return;
  }
  {
    std::lock_guard guard(picker.state->lock);
    // Set before the task is started, so that a failed start has the last word and clears it.
    // After a successful start it stays until the frame step takes the outcome or a changed query
    // cancels the search.
    picker.state->state.loading = true;
  }
  daxo::Status started = spawn_client_task(picker.search, ui_string(TextId{20, 46}),
                                           contact_picker_search_task(std::move(*session), std::move(query), offset,
                                                                      append));
  if (!started.ok()) clear_loading(picker.state);
  detail::client_task_wake_ui();
}

void contact_picker_on_query_changed(const ContactPicker& picker, std::string_view text) {
  const std::string query(daxo::trim_unicode_whitespace(text));
  bool changed = false;
  std::size_t old_length = 0;
  {
    std::lock_guard guard(picker.state->lock);
    changed = query != picker.state->state.query;
    old_length = scalar_length(picker.state->state.query);
  }
  // An edit that leaves the trimmed query as it was (a trailing space)
  // keeps its search: cancelling it would leave the list loading for good.
  if (!changed) return;
  // Called with no state lock held, since it takes the slot's own lock. It must come before the
  // new search starts, or it would cancel that one.
  cancel_search(picker.search);
  std::size_t new_length = 0;
  std::uint64_t count = 0;
  {
    std::lock_guard guard(picker.state->lock);
    ContactPickerState& s = picker.state->state;
    s.query = query;
    // The cancelled search will never deliver the outcome that would have cleared this mark.
    s.loading = false;
    new_length = scalar_length(s.query);
    // A query below the threshold needs no request: the unfiltered rows, including pages already
    // loaded, were kept aside and come straight back with their own total.
    if (new_length < kPickerSearchFrom) {
      s.visible_rows = s.base_rows;
      s.current_total = s.base_total;
    }
    count = s.visible_rows.size();
  }
  // Only a query of search length can have put other rows on show. Going from one search to
  // another keeps the old rows until the answer arrives; going back below the threshold remounts
  // the list with the restored rows at once.
  if (old_length >= kPickerSearchFrom) {
    auto list = picker.list.borrow();
    if (*list) {
      {
        auto v = (*list)->list.borrow_mut();
        v->list_changed = true;
        v->pending_empty_state = false;
      }
      if (new_length < kPickerSearchFrom) reset_list(**list, count);
    }
  }
  if (new_length >= kPickerSearchFrom) contact_picker_start_search(picker, query, 0, false);
  detail::client_task_wake_ui();
}

// ---- list ----

lv::VirtualListItem contact_picker_row_at(const ContactPickerStateHandle& state, std::uint64_t index) {
  AcceptedContactRow row;
  {
    std::lock_guard guard(state->lock);
    // The list's item count and the visible rows must change together; an index past the end means
    // they have drifted apart, and the program stops.
    if (index >= state->state.visible_rows.size()) daxo::abort_with("virtual contact picker source index is current");
    row = state->state.visible_rows[index];
  }
  lv::VirtualListItem item;
  // The tile is left blank here. The frame step finds the row again by this key and puts a card
  // into the slot once it is mounted.
  item.tile = qw::quorrel_list_tile::QuorrelListTile::make("");
  item.tile->height = kPickerRowHeight;
  item.tile->child_mode = true;
  item.key = vt::sharing_row_key(row);
  return item;
}

void contact_picker_build_body(const ContactPicker& picker, ov::DialogContext& d) {
  qc::Controller& c = d.controller;
  ov::FlexRecord column;
  column.spacing = 8.0f;
  column.cross_alignment = ov::kCrossStretch;
  qc::LayoutParams fill;
  fill.flex = 1;
  fill.clip = true;
  const qc::WidgetId root = qc::controller_add_child_widget(c, d.body, {}, fill, std::make_unique<ov::QuorrelColumn>(column));
  {
    auto cells = d.cells.borrow_mut();
    cells->content_root = root;
    cells->preferred_height = 360.0f;
    cells->fixed_height = true;
  }
  std::string query;
  std::uint64_t count = 0, total = 0;
  bool loading = false;
  {
    // Copies what the widgets need, so that none of them is built while the state is locked.
    std::lock_guard guard(picker.state->lock);
    const ContactPickerState& s = picker.state->state;
    query = s.query;
    count = s.visible_rows.size();
    total = s.current_total;
    loading = s.loading;
  }

  const qw::icons::CatalogueIcon* search = qw::icons::icon_catalog_lookup("search");
  if (!search) daxo::abort_with("DAXO search icon is available");
  qc::LayoutParams field;
  field.min_height = field.max_height = appthemes::current_theme().field_height;
  (void)qc::controller_add_child_widget(
      c, root, {}, field,
      std::make_unique<qw::quorrel_text_input::QuorrelTextInput>(
          qw::quorrel_text_input::QuorrelTextInput()
              .with_text(query)
              .with_placeholder(ui_string(TextId{10, 8}))
              .with_icon(search, qw::quorrel_text_input::kRevealNone)
              .with_on_change([picker](std::string typed) { contact_picker_on_query_changed(picker, typed); })));

  // The row callback captures the state alone. The picker's list handle is about to hold this
  // model, so capturing the picker would make the two keep each other alive.
  const ContactPickerStateHandle state = picker.state;
  lv::VirtualListRef model = lv::virtual_list_new(count, kPickerRowHeight,
                                                  [state](std::uint64_t i) { return contact_picker_row_at(state, i); });
  {
    auto v = model.borrow_mut();
    v->initial_window = 12;
    v->overscan = 3;
    v->selection_mode = 2;
  }
  // The rows touch, parted by their own lines, inside the list's frame
  // (clear of its rounded corners).
  auto view = make_paged_list_view(model, 0, {1, 1, 4, 4});
  {
    auto v = model.borrow_mut();
    // For example, 50 rows out of a total of 120 turn paging on, while 50 out of 50 leave it off.
    v->paging_enabled = count < total;
    v->page_loading = loading;
  }
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  view->border = daxo::quorrel_renderer::solid_box_border(linear_rgba(theme.panel_border, theme.panel_border.a), 1.0f, 8.0f);
  qc::LayoutParams list_params;
  list_params.flex = 1;
  list_params.clip = true;
  const qc::WidgetId list = qc::controller_add_child_widget(c, root, {}, list_params, std::move(view));
  model.borrow_mut()->list_widget = list;
  qc::controller_invalidate_widget(c, list);
  *picker.list.borrow_mut() = ContactPickerList{model, picker.state, PickerRowCache{}, list, root};
}

// Does one frame's work, and the order matters: the outcome comes first because it may replace the
// rows and clear the card cache, after which the later steps build, paint and page from the new
// rows.
void contact_picker_frame(const ContactPicker& picker, qc::Controller& c) {
  // 1-3: the search outcome.
  if (std::optional<ClientTaskOutcome<ContactSearchResult>> outcome = picker.search->take_outcome()) {
    if (std::holds_alternative<ClientTaskError>(*outcome)) {
      clear_loading(picker.state);
    } else {
      ContactSearchResult& r = std::get<ContactSearchResult>(*outcome);
      const bool search_mode = picker_search_mode(r.query);
      const bool empty = r.contacts.empty();
      bool applied = false;
      std::uint64_t count = 0;
      {
        std::lock_guard guard(picker.state->lock);
        ContactPickerState& s = picker.state->state;
        // An outcome for another query changes nothing, not even the loading mark, which by now
        // belongs to the newer query.
        if (r.query == s.query) {
          applied = true;
          s.loading = false;
          // Only the unfiltered list is written to the base rows. Search results go to the visible
          // rows alone, so clearing the query can bring the full list back.
          if (!search_mode) {
            if (r.append) picker_merge_rows(s.base_rows, std::move(r.contacts));
            else s.base_rows = std::move(r.contacts);
            s.base_total = r.total;
            s.visible_rows = s.base_rows;
          } else if (r.append) {
            picker_merge_rows(s.visible_rows, std::move(r.contacts));
          } else {
            s.visible_rows = std::move(r.contacts);
          }
          s.current_total = r.total;
          count = s.visible_rows.size();
        }
      }
      auto list = picker.list.borrow();
      if (applied && *list) {
        // An appended page also remounts the list, so cards of rows that were already on show are
        // built again.
        reset_list(**list, count);
        (*list)->list.borrow_mut()->pending_empty_state = search_mode && empty;
        lv::virtual_list_set_empty_state((*list)->list, c, search_mode && empty);
        qc::controller_invalidate_widget(c, (*list)->list_widget);
        qc::controller_mark_layout_dirty(c, (*list)->list_widget);
      }
    }
  }
  auto held = picker.list.borrow();
  if (!*held) return;
  const ContactPickerList& list = **held;

  // 4: cards for mounted slots still empty.
  for (const auto& [key, slot] : lv::virtual_list_mounted_keys(list.list)) {
    // A slot that has gone is passed over, and so is one that has children, since its card is
    // already there.
    if (!c.node(slot) || !qc::controller_copy_child_ids(c, slot).empty()) continue;
    std::optional<AcceptedContactRow> row;
    bool first = false;
    {
      // The row is copied out so that the card is built without the lock. If its key is no longer
      // among the visible rows, the slot stays empty.
      std::lock_guard guard(picker.state->lock);
      const std::vector<AcceptedContactRow>& rows = picker.state->state.visible_rows;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (vt::sharing_row_key(rows[i]) != key) continue;
        row = rows[i];
        first = i == 0;
        break;
      }
    }
    if (!row) continue;
    UserCard look = picker_card(*row);
    look.line_above = !first;
    UserCardWidgets card = user_card_build(c, slot, qc::LayoutRect{{0, 0}, {0.1f, 0.1f}}, std::move(look));
    // The entry starts with look 0, so a row that is already selected differs from it and is
    // painted in the next step of the same frame.
    list.cache.borrow_mut()->push_back(PickerRowEntry{slot, std::move(card), 0});
  }

  // 5: looks and pictures; entries whose slot went are dropped.
  {
    auto cache = list.cache.borrow_mut();
    // Comes before the loop so that no look is read from a slot that no longer exists. Repainting
    // then happens only when a look has changed, while pictures are synced every frame.
    std::erase_if(*cache, [&](const PickerRowEntry& e) { return !c.node(e.slot); });
    for (PickerRowEntry& entry : *cache) {
      const std::uint8_t look = tile_look(c, entry.slot);
      if (look != entry.state) {
        paint_look(c, entry.card.card, look);
        entry.state = look;
      }
      user_card_avatar_sync(entry.card.binding, c);
    }
  }

  // 6: paging.
  std::optional<std::pair<std::string, std::uint64_t>> more;
  {
    // The next page is only noted here and started after the block, because starting a search
    // takes this same lock.
    std::lock_guard guard(picker.state->lock);
    const ContactPickerState& s = picker.state->state;
    auto v = list.list.borrow_mut();
    const bool has_more = s.visible_rows.size() < s.current_total;
    v->paging_enabled = has_more;
    v->page_loading = s.loading;
    v->page_size = kPickerPageSize;
    v->prefetch_distance = 6;
    if (!has_more || s.loading) v->load_more_request.reset();
    // The exchange uses the request up, so it starts one fetch at most. With 50 of 120 rows on
    // show, the next page starts at offset 50 and is merged in rather than replacing them.
    if (std::exchange(v->load_more_request, std::nullopt) && !s.loading) more.emplace(s.query, s.visible_rows.size());
  }
  if (more) contact_picker_start_search(picker, std::move(more->first), more->second, true);
}

void contact_picker_fit(const ContactPicker& picker, qc::Controller& c, const ov::DialogFrameContext& f) {
  qc::WidgetId root = 0;
  {
    auto list = picker.list.borrow();
    if (*list) root = (*list)->root;
  }
  const qc::WidgetNode* n = c.node(root);
  if (!n) return;
  const qc::LayoutRect frame{{0, 0},
                             {qc::logical_to_ndc_x(std::max(f.body_size.w, 0.0f), c.metrics),
                              qc::logical_to_ndc_y(std::max(f.body_size.h, 0.0f), c.metrics)}};
  // Sets the frame only when it differs, so an unchanged body size does not touch the layout in
  // every frame.
  if (!(n->assigned_frame == frame)) qc::controller_set_widget_frame(c, root, frame);
}

// ---- opening ----

ov::DialogOptions contact_picker_options(ContactPicker picker, std::shared_ptr<vt::SharingDialogStateCell> dialog) {
  ov::DialogOptions o;
  o.title = ui_string(TextId{10, 27});
  o.content = ov::DialogBodyBuilder([picker](ov::DialogContext& d) -> ov::DialogRefresher {
    contact_picker_build_body(picker, d);
    return [picker](qc::Controller& c, const ov::DialogFrameContext& f) {
      // The root is fitted to the body before the frame step handles outcomes and cards.
      contact_picker_fit(picker, c, f);
      contact_picker_frame(picker, c);
    };
  });
  o.buttons.push_back(closing_dialog_button(ui_string(TextId{1, 2})));
  ov::DialogButtonSpec add;
  add.label = ui_string(TextId{1, 6});
  add.style = daxo::quorrel_renderer::button_style_from_theme(appthemes::current_theme());
  add.is_default = true;
  // The action holds the dialog's state by shared pointer, so the state lives as long as this
  // button can be pressed. When nothing could be staged the picker stays open.
  add.action = [picker, dialog = std::move(dialog)](const ov::OverlayHandles& h, ov::OverlayId id, ov::WidgetId) {
    if (contact_picker_add_selected(picker, *dialog)) ov::overlay_close(h, id);
  };
  o.buttons.push_back(std::move(add));
  o.first_value = 72;
  o.second_value = 72;
  o.margins = ov::Edges{12, 12, 12, 12};
  o.min_size = ov::Size2{320, 420};
  o.title_font_size = 15;
  o.size_mode = ov::kDialogSizeContent;
  return o;
}

ov::OverlayId contact_picker_open(const ov::OverlayHandles& overlays, const CalendarSharingContext& context) {
  ContactPicker picker = contact_picker_new(*context.records.state, context.session);
  return ov::overlay_open(overlays, host::dialog_style_from_theme(),
                          contact_picker_options(std::move(picker), context.records.state));
}

}  // namespace daxo_app_shared::shell::sharing
