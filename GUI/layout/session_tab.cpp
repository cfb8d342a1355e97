// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/session_tab.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>
#include <utility>

#include "framework/messages.h"
#include "layout/data_layout_ctlr.h"

namespace quillion {

namespace session_tab_detail {

// The widget is created without a parent and gets one when added to the page's layout.
template <typename W, typename... Args>
W* sessionTabWidget(const char* name, Args&&... args) {
  auto* w = new W(std::forward<Args>(args)...);
  w->setObjectName(QLatin1String(name));
  return w;
}

// The key is Latin-1 and is looked up in the GUI message table.
QString sessionTabText(const char* key) {
  return Msg::gui(QString::fromLatin1(key));
}

}  // namespace session_tab_detail

using namespace session_tab_detail;

SessionTabPanel SessionTabPanel::build(QWidget* page) {
  SessionTabPanel p;
  // The page's own vertical layout is reused when it has one, so these widgets stack below what it
  // already holds; otherwise a new one is set on the page.
  auto* column = qobject_cast<QVBoxLayout*>(page->layout());
  if (column == nullptr) column = new QVBoxLayout(page);
  p.ISO9660_sessionLayout = sessionTabWidget<QTableView>("ISO9660_sessionLayout");
  p.ISO9660_sessionLayout->setSelectionBehavior(QAbstractItemView::SelectRows);
  p.ISO9660_sessionLayout->setSelectionMode(QAbstractItemView::SingleSelection);
  p.ISO9660_sessionLayout->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Rows are dragged to the outline of the same window, never dropped here.
  p.ISO9660_sessionLayout->setDragEnabled(true);
  p.ISO9660_sessionLayout->setDragDropMode(QAbstractItemView::DragOnly);
  p.ISO9660_sessionLayout->setDefaultDropAction(Qt::CopyAction);
  p.ISO9660_sessionLayout->verticalHeader()->hide();
  p.ISO9660_sessionLayout->horizontalHeader()->setStretchLastSection(true);
  // Stretch 1 gives the table the spare height, while the radio buttons and push buttons keep
  // their size.
  column->addWidget(p.ISO9660_sessionLayout, 1);

  p.importToFolderCell =
      sessionTabWidget<QRadioButton>("importToFolderCell", sessionTabText("Import Into Folder"));
  p.importToDiscCell =
      sessionTabWidget<QRadioButton>("importToDiscCell", sessionTabText("Import Into Disc"));
  p.ISO9660_importToSwitch = new QButtonGroup(page);
  p.ISO9660_importToSwitch->setObjectName(QStringLiteral("ISO9660_importToSwitch"));
  // These ids are the tags toggleImportDestination reads: 0 into a folder, 1 into the disc.
  p.ISO9660_importToSwitch->addButton(p.importToFolderCell, 0);
  p.ISO9660_importToSwitch->addButton(p.importToDiscCell, 1);
  // The folder choice is checked to match importToFolder_'s default.
  p.importToFolderCell->setChecked(true);
  column->addWidget(p.importToFolderCell);
  column->addWidget(p.importToDiscCell);

  auto* buttons = new QHBoxLayout;
  p.ISO9660_importButton =
      sessionTabWidget<QPushButton>("ISO9660_importButton", sessionTabText("Import Session"));
  p.ISO9660_removeImportButton = sessionTabWidget<QPushButton>(
      "ISO9660_removeImportButton", sessionTabText("Remove Imported Items"));
  // Both start disabled until showButtonStates mirrors the controller.
  p.ISO9660_importButton->setEnabled(false);
  p.ISO9660_removeImportButton->setEnabled(false);
  buttons->addStretch(1);
  // Removal is added first, so Import sits at the far right.
  buttons->addWidget(p.ISO9660_removeImportButton);
  buttons->addWidget(p.ISO9660_importButton);
  column->addLayout(buttons);
  return p;
}

// imports_ starts with no layout; setLayout below gives the layout to both this tab and imports_,
// and gives the table its drop target.
SessionTabCtlr::SessionTabCtlr(QWidget* page, DataLayoutCtlr* layout, QAbstractItemView* outline,
                               StateSource state, DriveSource drive, QObject* parent)
    : QObject(parent),
      panel_(SessionTabPanel::build(page)),
      imports_(std::make_unique<SessionImportCtlr>(&table_, nullptr)),
      outline_(outline),
      state_(std::move(state)),
      drive_(std::move(drive)) {
  view_ = panel_.ISO9660_sessionLayout;
  setLayout(layout);
  // The model is set before connecting, because setModel gives the view a new selection model, and
  // the connection must go to that one.
  panel_.ISO9660_sessionLayout->setModel(&table_);
  connect(panel_.ISO9660_sessionLayout->selectionModel(), &QItemSelectionModel::selectionChanged,
          this, &SessionTabCtlr::selectionChanged);
  // A list read anew leaves nothing selected, and the view says nothing of it.
  connect(&table_, &QAbstractItemModel::modelReset, this, [this] {
    // The reset is mirrored to the buttons at once, since no selectionChanged follows it.
    imports_->selectionCleared();
    showButtonStates();
  });
  connect(panel_.ISO9660_importButton, &QPushButton::clicked, this,
          &SessionTabCtlr::importSelected);
  connect(panel_.ISO9660_removeImportButton, &QPushButton::clicked, this,
          &SessionTabCtlr::removeImports);
  connect(panel_.ISO9660_importToSwitch, &QButtonGroup::idClicked, this,
          [this](int id) { imports_->toggleImportDestination(id); });
  connect(imports_.get(), &SessionImportCtlr::buttonsChanged, this,
          &SessionTabCtlr::showButtonStates);
}

// view_ is guarded, since the page may already have destroyed the view.
SessionTabCtlr::~SessionTabCtlr() {
  // The view lets go of the table before the table goes.
  if (QTableView* view = view_.data()) view->setModel(nullptr);
}

void SessionTabCtlr::setLayout(DataLayoutCtlr* layout) {
  layout_ = layout;
  imports_->setLayout(layout);
  // With no layout, the drop target id is 0.
  table_.setDropTargetId(layout ? layout->dragTargetId() : 0);
}

int SessionTabCtlr::selectedRow() const {
  const QItemSelectionModel* selection = panel_.ISO9660_sessionLayout->selectionModel();
  if (selection == nullptr) return -1;
  const QModelIndexList rows = selection->selectedRows();
  // Single selection allows at most one row; anything but exactly one row gives -1.
  return rows.size() == 1 ? rows.front().row() : -1;
}

void SessionTabCtlr::updateISO9660SessionInfo() {
  // Asking for the window's state refreshes the disc's information, whose notification
  // comes back here: the read under way already sees that disc.
  if (reading_) return;
  // The rollback clears reading_ however the block ends, so a later update can read again.
  const QScopedValueRollback<bool> reading(reading_, true);
  // The drive is set first, so the read goes to the current destination.
  imports_->setDestinationDrive(drive_());
  imports_->updateSessionInfo(state_());
  showButtonStates();
}

// Opening the drawer rechecks the disc and selection the same way a selection change does.
void SessionTabCtlr::drawerWillOpen() {
  selectionChanged();
}

void SessionTabCtlr::selectionChanged() {
  // The disc is looked at again: one found complete takes the list and the import away.
  imports_->sessionSelectionChanged(selectedRow(), state_().discState);
  showButtonStates();
}

void SessionTabCtlr::importSelected() {
  // lastImport_ is stored even on failure. The outline is expanded at its first row only on
  // success, and only when the tab, the layout and a tree outline are all still there.
  imports_->importSession(selectedRow(), [self = QPointer(this)](const SessionImportOutcome& o) {
    SessionTabCtlr* const tab = self.data();
    if (tab == nullptr) return;
    tab->lastImport_ = o;
    if (o.status != kNoErr || tab->layout_ == nullptr) return;
    if (auto* tree = qobject_cast<QTreeView*>(tab->outline_.data()))
      tree->expand(tab->layout_->index(0, 0));
  });
}

void SessionTabCtlr::removeImports() {
  // The outline's selection is cleared before its imported items are taken away.
  if (outline_) outline_->clearSelection();
  (void)imports_->removeImport();
}

void SessionTabCtlr::showButtonStates() {
  // Both buttons mirror the controller's states; the controller's buttonsChanged signal calls
  // this.
  panel_.ISO9660_importButton->setEnabled(imports_->importEnabled());
  panel_.ISO9660_removeImportButton->setEnabled(imports_->removeImportEnabled());
}

}  // namespace quillion
