// Tree layer: a string tree whose nodes each hold one data record of a type the
// owning form chooses, shown in a Qt tree view with one column, a header and an
// image list.
//
// Nodes are created only through AddChild and always appended as the last child
// of their parent, so tree order (a parent before its children, siblings in
// insertion order) is fixed once a node is added. Every node is initialized when
// it is added. A node's record is destroyed with the node (Clear, DeleteNode or
// the tree's own destruction), which releases the strings it holds.
#pragma once

#include <QAbstractItemModel>
#include <QFont>
#include <QIcon>
#include <QTreeView>

#include <any>
#include <functional>
#include <memory>
#include <vector>

namespace zplexar::tree {

class VirtualStringTree;

/// One node of a VirtualStringTree. Opaque outside the tree; owned by its parent.
struct TVirtualNode {
  TVirtualNode(const TVirtualNode &) = delete;
  TVirtualNode &operator=(const TVirtualNode &) = delete;

private:
  friend class VirtualStringTree;
  friend class TTreeModel;
  TVirtualNode() = default;

  TVirtualNode *m_parent = nullptr; // Not owned; nullptr for top-level nodes.
  std::vector<std::unique_ptr<TVirtualNode>> m_children;
  int m_index = 0; // position among the parent's children
  bool m_expanded = false;
  std::any m_data;
  void *m_userData = nullptr; // Not owned.
};

using PVirtualNode = TVirtualNode *;

/// Which image the tree asks for.
enum class TImageKind { ikNormal, ikSelected, ikState, ikOverlay };

/// Pictures of the tree's nodes, addressed by index.
class TImageList {
public:
  int Add(const QIcon &pIcon);
  int Count() const { return static_cast<int>(m_icons.size()); }
  /// A null icon for an index outside the list.
  QIcon Icon(int pInIndex) const;
  void Clear() { m_icons.clear(); }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  void SetSize(int pInWidth, int pInHeight);

private:
  std::vector<QIcon> m_icons;
  int m_width = 16;
  int m_height = 16;
};

/// Item model over the tree's nodes; the view's only model.
class TTreeModel : public QAbstractItemModel {
  Q_OBJECT
public:
  explicit TTreeModel(VirtualStringTree *pTree);

  QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
  QModelIndex parent(const QModelIndex &child) const override;
  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
  friend class VirtualStringTree;
  VirtualStringTree *m_tree; // Not owned (the tree owns the model).
};

/// The string tree. Text, images and fonts come from whoever answers the
/// GetText, GetImageIndex and PaintText signals; without a receiver a node
/// shows no text, no image and the view's font. Receivers connect with a
/// context object, so a receiver that is gone is no longer asked.
class VirtualStringTree : public QTreeView {
  Q_OBJECT
public:
  explicit VirtualStringTree(QWidget *pParent = nullptr);
  ~VirtualStringTree() override;

  /// Makes every node created from now on hold a value-initialized T. Nodes that
  /// already exist keep the record they have.
  template <class T> void SetNodeDataType() {
    m_makeData = [] { return std::any(T{}); };
  }

  /// Removes and frees every node (their records go with them).
  void Clear();
  /// Appends a node as the last child of pParent (nullptr = top level) and
  /// returns it; its record is a fresh one of the type set by SetNodeDataType
  /// (none while no type was set). pParent must be a node of this tree.
  PVirtualNode AddChild(PVirtualNode pParent, void *pUserData = nullptr);
  /// Removes pNode and its whole subtree; a focused node among them loses focus.
  void DeleteNode(PVirtualNode pNode);

  /// The node's record as a T; nullptr for a null node, a node without a record
  /// or a record of another type.
  template <class T> T *GetNodeData(PVirtualNode pNode) const {
    return pNode ? std::any_cast<T>(&pNode->m_data) : nullptr;
  }
  void *GetUserData(PVirtualNode pNode) const { return pNode ? pNode->m_userData : nullptr; }

  /// First node in tree order; nullptr for an empty tree.
  PVirtualNode GetFirstInitialized(bool pBoVisitCollapsed = false) const;
  /// The node after pNode in tree order. Children of a collapsed node are
  /// visited only with pBoVisitCollapsed; nullptr after the last node.
  PVirtualNode GetNextInitialized(PVirtualNode pNode, bool pBoVisitCollapsed = false) const;

  /// The parent; nullptr for a top-level node.
  PVirtualNode NodeParent(PVirtualNode pNode) const { return pNode ? pNode->m_parent : nullptr; }
  /// Depth of the node: 0 for a top-level node.
  int GetNodeLevel(PVirtualNode pNode) const;
  int ChildCount(PVirtualNode pNode) const;
  /// Number of nodes at every level.
  int TotalCount() const { return m_totalCount; }
  int RootNodeCount() const { return static_cast<int>(m_roots.size()); }
  /// Whether pFirst comes before pSecond in tree order (false for the same node).
  bool IsBefore(PVirtualNode pFirst, PVirtualNode pSecond) const;

  bool IsExpanded(PVirtualNode pNode) const { return pNode && pNode->m_expanded; }
  /// Expands or collapses a node; raises Expanded / Collapsed when the state changes.
  void SetExpanded(PVirtualNode pNode, bool pBoExpanded);

  /// The focused (current) node; nullptr when none.
  PVirtualNode FocusedNode() const;
  void SetFocusedNode(PVirtualNode pNode);

  /// Repaints one node (after its record changed).
  void InvalidateNode(PVirtualNode pNode);

  /// The image list; not owned, may be nullptr.
  void SetImages(TImageList *pImages);
  TImageList *Images() const { return m_images; }

  /// Header: caption and width of the single column, font and height of the header.
  void SetColumnText(const QString &pStText);
  QString ColumnText() const { return m_columnText; }
  void SetColumnWidth(int pInWidth);
  void SetHeaderFont(const QFont &pFont);
  void SetHeaderHeight(int pInHeight);

  /// What the view shows for a node, through the signals below (used by the
  /// model, and by tests and the command line that print the tree).
  QString NodeText(PVirtualNode pNode, int pInColumn = 0);
  int NodeImageIndex(PVirtualNode pNode, TImageKind pKind = TImageKind::ikNormal,
                     int pInColumn = 0);
  QFont NodeFont(PVirtualNode pNode, int pInColumn = 0);

  /// The model index of a node (for view operations and tests).
  QModelIndex IndexOf(PVirtualNode pNode) const;
  PVirtualNode NodeAt(const QModelIndex &pIndex) const;

signals:
  // Asked while the view paints or measures a node; receivers must be direct
  // (same thread) since they write into the references.
  /// Cell text of a node (column 0); starts empty.
  void GetText(zplexar::tree::VirtualStringTree &pSender, zplexar::tree::PVirtualNode pNode,
               int pInColumn, QString &pStText);
  /// Image index of a node; -1 (the start value) shows none.
  void GetImageIndex(zplexar::tree::VirtualStringTree &pSender, zplexar::tree::PVirtualNode pNode,
                     zplexar::tree::TImageKind pKind, int pInColumn, bool &pBoGhosted,
                     int &pInImageIndex);
  /// Font the node's text is drawn with; starts as the view's font.
  void PaintText(zplexar::tree::VirtualStringTree &pSender, zplexar::tree::PVirtualNode pNode,
                 int pInColumn, QFont &pFont);

  void Expanded(zplexar::tree::PVirtualNode pNode);
  void Collapsed(zplexar::tree::PVirtualNode pNode);
  /// A mouse click on the control (on a node or not), after the focus moved;
  /// also a key that moved the focus to another node (arrows, Home, End,
  /// pages, a node's first letters), as a list box reports a choice made
  /// with the keyboard.
  void Click();
  /// A double click on a node, or Return/Enter while a node has the focus:
  /// the clerk asks for the focused node's action. A double click on a folder
  /// also expands or collapses it.
  void DblClick();

protected:
  void mouseReleaseEvent(QMouseEvent *pEvent) override;
  void mouseDoubleClickEvent(QMouseEvent *pEvent) override;
  void keyPressEvent(QKeyEvent *pEvent) override;

private:
  friend class TTreeModel;
  const std::vector<std::unique_ptr<TVirtualNode>> &Siblings(PVirtualNode pParent) const;

  TTreeModel *m_model; // Owned by this widget (Qt parent).
  std::vector<std::unique_ptr<TVirtualNode>> m_roots;
  std::function<std::any()> m_makeData;
  TImageList *m_images = nullptr; // Not owned.
  QString m_columnText;
  int m_totalCount = 0;
};

} // namespace zplexar::tree
