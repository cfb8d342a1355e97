// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/session_import_ctlr.h"

#include <QPointer>

#include "framework/reaper.h"
#include "layout/data_layout_ctlr.h"
#include "layout/session_table.h"
#include "quillion/GDT.h"
#include "services/zeb_utils.h"

namespace quillion {

SessionImportCtlr::SessionImportCtlr(SessionTableModel* table, DataLayoutCtlr* layout,
                                     QObject* parent)
    : QObject(parent), table_(table), layout_(layout) {}

// buttonsChanged is emitted only when either state actually changes.
void SessionImportCtlr::setButtons(bool importOn, bool removeOn) {
  if (importOn == importEnabled_ && removeOn == removeImportEnabled_) return;
  importEnabled_ = importOn;
  removeImportEnabled_ = removeOn;
  emit buttonsChanged();
}

void SessionImportCtlr::updateSessionInfo(const SessionTabState& tab) {
  // Outside these conditions the table is left exactly as it is.
  if (!tab.hasDrawer || tab.driveStatus != 0 || !tab.drawerOpenOrOpening ||
      tab.selectedTab != QLatin1String(kSessionTabIdentifier))
    return;
  // The table is cleared before the disc state is tested, so a complete disc shows an empty list.
  table_->clear();
  if (tab.discState == kGDT_DiscClosed) {
    // Only import is turned off: imported items stay in the layout, so their removal stays as it
    // was.
    setButtons(false, removeImportEnabled_);
    return;
  }
  // A mounted disc would keep the drive from us; the disc stays in the tray.
  (void)ZEBUtils::unmountDiskWithRef(drive_, false);
  (void)table_->readSessions(drive_);
}

void SessionImportCtlr::sessionSelectionChanged(int selectedRow, std::uint8_t discState) {
  // A disc found complete on a selection change also loses its list.
  if (discState == kGDT_DiscClosed) {
    setButtons(false, removeImportEnabled_);
    table_->clear();
    return;
  }
  // Import is enabled only when the row resolves to a session in the current list.
  setButtons(table_->sessionAt(selectedRow) != nullptr, removeImportEnabled_);
}

void SessionImportCtlr::importSession(int selectedRow,
                                      std::function<void(const SessionImportOutcome&)> done) {
  // A refusal still reaches `done`, with an empty title and no notMerged items.
  const auto refused = [&done](EngineStatus status) {
    SessionImportOutcome outcome;
    outcome.status = status;
    if (done) done(outcome);
  };
  // The row is looked up in the list the table holds now, never trusted as an index.
  const TNC_ISO9660Session* session = table_->sessionAt(selectedRow);
  if (session == nullptr || layout_ == nullptr) return refused(kErrBadArgument);
  (void)ZEBUtils::unmountDiskWithRef(table_->drive(), false);
  FS_Tree* imported = nullptr;
  const EngineStatus read = TNC_ISO9660SessionToFSTree(session, &imported);
  // A read that reports success but yields no tree is refused as kErrFileAccess.
  if (read != kNoErr || imported == nullptr) {
    // What a failed read made of the session may be large: freed off this thread.
    if (imported != nullptr) processReaper().hand([imported] { termTree(imported); });
    return refused(read != kNoErr ? read : EngineStatus{kErrFileAccess});
  }
  // The QPointer covers a controller destroyed before the import lands: `done` still runs, but no
  // state is touched. Success marks imported data and enables removal, leaving import as it was.
  layout_->importSession(
      imported, sessionVolumeName(*session), importToFolder_, nullptr,
      [self = QPointer(this), done = std::move(done)](const SessionImportOutcome& outcome) {
        if (SessionImportCtlr* const imports = self.data();
            imports != nullptr && outcome.status == kNoErr) {
          imports->hasImportedData_ = true;
          imports->setButtons(imports->importEnabled_, true);
        }
        if (done) done(outcome);
      });
}

// The flag is cleared and removal disabled even when there is no layout or the removal fails; the
// status is still returned.
EngineStatus SessionImportCtlr::removeImport() {
  const EngineStatus status =
      layout_ ? layout_->removeImportedItems() : EngineStatus{kErrBadArgument};
  hasImportedData_ = false;
  setButtons(importEnabled_, false);
  return status;
}

}  // namespace quillion
