#include "platform/tree/VirtualStringTree.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

namespace zplexar::tree {

int TImageList::Add(const QIcon &pIcon) {
  m_icons.push_back(pIcon);
  return Count() - 1;
}

QIcon TImageList::Icon(int pInIndex) const {
  if (pInIndex < 0 || pInIndex >= Count())
    return {};
  return m_icons[static_cast<size_t>(pInIndex)];
}

void TImageList::SetSize(int pInWidth, int pInHeight) {
  m_width = pInWidth;
  m_height = pInHeight;
}

TTreeModel::TTreeModel(VirtualStringTree *pTree) : QAbstractItemModel(pTree), m_tree(pTree) {}

QModelIndex TTreeModel::index(int row, int column, const QModelIndex &parent) const {
  if (column != 0 || row < 0)
    return {};
  const auto &siblings = m_tree->Siblings(m_tree->NodeAt(parent));
  if (row >= static_cast<int>(siblings.size()))
    return {};
  return createIndex(row, 0, siblings[static_cast<size_t>(row)].get());
}

QModelIndex TTreeModel::parent(const QModelIndex &child) const {
  const PVirtualNode node = m_tree->NodeAt(child);
  if (!node || !node->m_parent)
    return {};
  return createIndex(node->m_parent->m_index, 0, node->m_parent);
}

int TTreeModel::rowCount(const QModelIndex &parent) const {
  if (parent.isValid() && parent.column() != 0)
    return 0;
  return static_cast<int>(m_tree->Siblings(m_tree->NodeAt(parent)).size());
}

int TTreeModel::columnCount(const QModelIndex &parent) const {
  Q_UNUSED(parent);
  return 1;
}

QVariant TTreeModel::data(const QModelIndex &index, int role) const {
  const PVirtualNode node = m_tree->NodeAt(index);
  if (!node)
    return {};
  switch (role) {
  case Qt::DisplayRole:
    return m_tree->NodeText(node, index.column());
  case Qt::DecorationRole: {
    if (!m_tree->Images())
      return {};
    const QIcon icon = m_tree->Images()->Icon(m_tree->NodeImageIndex(
        node, m_tree->isExpanded(index) ? TImageKind::ikSelected : TImageKind::ikNormal,
        index.column()));
    return icon.isNull() ? QVariant() : QVariant(icon);
  }
  case Qt::FontRole:
    return m_tree->NodeFont(node, index.column());
  default:
    return {};
  }
}

QVariant TTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
    return m_tree->ColumnText();
  return {};
}

VirtualStringTree::VirtualStringTree(QWidget *pParent)
    : QTreeView(pParent), m_model(new TTreeModel(this)) {
  setModel(m_model);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  header()->setStretchLastSection(false);
  // The view is the only place that expands or collapses on user input; the
  // node keeps the state so that walks need not ask the view.
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex &pIndex) {
    const PVirtualNode node = NodeAt(pIndex);
    if (!node || node->m_expanded)
      return;
    node->m_expanded = true;
    emit Expanded(node);
  });
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex &pIndex) {
    const PVirtualNode node = NodeAt(pIndex);
    if (!node || !node->m_expanded)
      return;
    node->m_expanded = false;
    emit Collapsed(node);
  });
}

VirtualStringTree::~VirtualStringTree() = default;

const std::vector<std::unique_ptr<TVirtualNode>> &
VirtualStringTree::Siblings(PVirtualNode pParent) const {
  return pParent ? pParent->m_children : m_roots;
}

void VirtualStringTree::Clear() {
  m_model->beginResetModel();
  m_roots.clear();
  m_totalCount = 0;
  m_model->endResetModel();
}

PVirtualNode VirtualStringTree::AddChild(PVirtualNode pParent, void *pUserData) {
  auto &siblings = pParent ? pParent->m_children : m_roots;
  const int row = static_cast<int>(siblings.size());
  std::unique_ptr<TVirtualNode> node(new TVirtualNode);
  node->m_parent = pParent;
  node->m_index = row;
  node->m_userData = pUserData;
  if (m_makeData)
    node->m_data = m_makeData();
  m_model->beginInsertRows(IndexOf(pParent), row, row);
  siblings.push_back(std::move(node));
  ++m_totalCount;
  m_model->endInsertRows();
  return siblings.back().get();
}

void VirtualStringTree::DeleteNode(PVirtualNode pNode) {
  if (!pNode)
    return;
  auto &siblings = pNode->m_parent ? pNode->m_parent->m_children : m_roots;
  const int row = pNode->m_index;
  m_model->beginRemoveRows(IndexOf(pNode->m_parent), row, row);
  std::function<int(const TVirtualNode &)> subtreeSize = [&](const TVirtualNode &pSub) {
    int count = 1;
    for (const auto &child : pSub.m_children)
      count += subtreeSize(*child);
    return count;
  };
  m_totalCount -= subtreeSize(*pNode);
  siblings.erase(siblings.begin() + row);
  for (size_t i = static_cast<size_t>(row); i < siblings.size(); ++i)
    siblings[i]->m_index = static_cast<int>(i);
  m_model->endRemoveRows();
}

PVirtualNode VirtualStringTree::GetFirstInitialized(bool pBoVisitCollapsed) const {
  Q_UNUSED(pBoVisitCollapsed); // the first node is a root whatever the flag
  return m_roots.empty() ? nullptr : m_roots.front().get();
}

PVirtualNode VirtualStringTree::GetNextInitialized(PVirtualNode pNode,
                                                   bool pBoVisitCollapsed) const {
  if (!pNode)
    return nullptr;
  if (!pNode->m_children.empty() && (pBoVisitCollapsed || pNode->m_expanded))
    return pNode->m_children.front().get();
  for (PVirtualNode node = pNode; node; node = node->m_parent) {
    const auto &siblings = Siblings(node->m_parent);
    const size_t next = static_cast<size_t>(node->m_index) + 1;
    if (next < siblings.size())
      return siblings[next].get();
  }
  return nullptr;
}

int VirtualStringTree::GetNodeLevel(PVirtualNode pNode) const {
  int level = 0;
  for (PVirtualNode node = pNode ? pNode->m_parent : nullptr; node; node = node->m_parent)
    ++level;
  return level;
}

int VirtualStringTree::ChildCount(PVirtualNode pNode) const {
  return static_cast<int>(Siblings(pNode).size());
}

bool VirtualStringTree::IsBefore(PVirtualNode pFirst, PVirtualNode pSecond) const {
  if (!pFirst || !pSecond || pFirst == pSecond)
    return false;
  // Compare the paths of sibling positions from the top level down; an
  // ancestor (a prefix of the other path) comes first.
  auto path = [](PVirtualNode pNode) {
    std::vector<int> indexes;
    for (PVirtualNode node = pNode; node; node = node->m_parent)
      indexes.push_back(node->m_index);
    return std::vector<int>(indexes.rbegin(), indexes.rend());
  };
  const std::vector<int> first = path(pFirst);
  const std::vector<int> second = path(pSecond);
  return std::lexicographical_compare(first.begin(), first.end(), second.begin(), second.end());
}

void VirtualStringTree::SetExpanded(PVirtualNode pNode, bool pBoExpanded) {
  if (!pNode || pNode->m_expanded == pBoExpanded)
    return;
  // The view raises expanded/collapsed, whose handlers above keep the node's
  // state and raise our signals; a node without children is not expandable in
  // the view, so its state is kept here.
  if (pNode->m_children.empty()) {
    pNode->m_expanded = pBoExpanded;
    if (pBoExpanded)
      emit Expanded(pNode);
    else
      emit Collapsed(pNode);
    return;
  }
  setExpanded(IndexOf(pNode), pBoExpanded);
}

PVirtualNode VirtualStringTree::FocusedNode() const {
  return NodeAt(currentIndex());
}

void VirtualStringTree::SetFocusedNode(PVirtualNode pNode) {
  setCurrentIndex(IndexOf(pNode));
}

void VirtualStringTree::InvalidateNode(PVirtualNode pNode) {
  const QModelIndex index = IndexOf(pNode);
  if (index.isValid())
    emit m_model->dataChanged(index, index);
}

void VirtualStringTree::SetImages(TImageList *pImages) {
  m_images = pImages;
  if (m_images)
    setIconSize(QSize(m_images->Width(), m_images->Height()));
  viewport()->update();
}

void VirtualStringTree::SetColumnText(const QString &pStText) {
  m_columnText = pStText;
  emit m_model->headerDataChanged(Qt::Horizontal, 0, 0);
}

void VirtualStringTree::SetColumnWidth(int pInWidth) {
  setColumnWidth(0, pInWidth);
}

void VirtualStringTree::SetHeaderFont(const QFont &pFont) {
  header()->setFont(pFont);
}

void VirtualStringTree::SetHeaderHeight(int pInHeight) {
  header()->setFixedHeight(pInHeight);
}

QString VirtualStringTree::NodeText(PVirtualNode pNode, int pInColumn) {
  QString text;
  if (pNode)
    emit GetText(*this, pNode, pInColumn, text);
  return text;
}

int VirtualStringTree::NodeImageIndex(PVirtualNode pNode, TImageKind pKind, int pInColumn) {
  int imageIndex = -1;
  bool ghosted = false;
  if (pNode)
    emit GetImageIndex(*this, pNode, pKind, pInColumn, ghosted, imageIndex);
  return imageIndex;
}

QFont VirtualStringTree::NodeFont(PVirtualNode pNode, int pInColumn) {
  QFont font = this->font();
  if (pNode)
    emit PaintText(*this, pNode, pInColumn, font);
  return font;
}

QModelIndex VirtualStringTree::IndexOf(PVirtualNode pNode) const {
  if (!pNode)
    return {};
  return m_model->createIndex(pNode->m_index, 0, pNode);
}

PVirtualNode VirtualStringTree::NodeAt(const QModelIndex &pIndex) const {
  if (!pIndex.isValid() || pIndex.model() != m_model)
    return nullptr;
  return static_cast<PVirtualNode>(pIndex.internalPointer());
}

void VirtualStringTree::mouseReleaseEvent(QMouseEvent *pEvent) {
  QTreeView::mouseReleaseEvent(pEvent);
  if (pEvent->button() == Qt::LeftButton)
    emit Click();
}

void VirtualStringTree::mouseDoubleClickEvent(QMouseEvent *pEvent) {
  QTreeView::mouseDoubleClickEvent(pEvent);
  if (pEvent->button() == Qt::LeftButton && NodeAt(indexAt(pEvent->position().toPoint())))
    emit DblClick();
}

void VirtualStringTree::keyPressEvent(QKeyEvent *pEvent) {
  // Return is the node's action; the view would only raise "activated" and
  // pass the key on to the window.
  if ((pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter) && FocusedNode()) {
    pEvent->accept();
    emit DblClick();
    return;
  }
  const QModelIndex before = currentIndex();
  QTreeView::keyPressEvent(pEvent);
  if (currentIndex() != before && FocusedNode())
    emit Click();
}

} // namespace zplexar::tree
