#include "platform/tree/VirtualStringTree.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace zplexar::tree {
namespace {

struct TRecord {
  QString Name;
  std::shared_ptr<int> Tracker; // counts the records alive that share it
};

// Builds a tree from (name, parent name) pairs in insertion order; an empty
// parent means the top level.
struct TShape {
  const char *Name;
  const char *Parent;
};

class TreeFixture : public ::testing::Test {
protected:
  void SetUp() override { m_tree.SetNodeDataType<TRecord>(); }

  PVirtualNode Find(const QString &pStName) {
    for (PVirtualNode node = m_tree.GetFirstInitialized(true); node;
         node = m_tree.GetNextInitialized(node, true))
      if (m_tree.GetNodeData<TRecord>(node)->Name == pStName)
        return node;
    return nullptr;
  }

  template <size_t N> void Build(const TShape (&pShape)[N]) {
    for (const TShape &item : pShape) {
      const QString parent = QString::fromUtf8(item.Parent);
      PVirtualNode node = m_tree.AddChild(parent.isEmpty() ? nullptr : Find(parent));
      m_tree.GetNodeData<TRecord>(node)->Name = QString::fromUtf8(item.Name);
    }
  }

  QString Walk(bool pBoVisitCollapsed) {
    QStringList names;
    for (PVirtualNode node = m_tree.GetFirstInitialized(pBoVisitCollapsed); node;
         node = m_tree.GetNextInitialized(node, pBoVisitCollapsed))
      names << QString(m_tree.GetNodeLevel(node), QLatin1Char('.')) +
                   m_tree.GetNodeData<TRecord>(node)->Name;
    return names.join(QLatin1Char(' '));
  }

  VirtualStringTree m_tree;
};

// A later node added under an earlier parent comes before nodes added between
// them: tree order is not insertion order.
constexpr TShape kShape[] = {{"A", ""},   {"B", ""},   {"A1", "A"},   {"C", ""},
                             {"B1", "B"}, {"A2", "A"}, {"A11", "A1"}, {"A21", "A2"}};

TEST_F(TreeFixture, WalkVisitsParentsBeforeChildrenAndSiblingsInInsertionOrder) {
  Build(kShape);
  EXPECT_EQ(m_tree.TotalCount(), 8);
  EXPECT_EQ(m_tree.RootNodeCount(), 3);
  // Nothing is expanded: only the flag reaches the children.
  EXPECT_EQ(Walk(true), QStringLiteral("A .A1 ..A11 .A2 ..A21 B .B1 C"));
  EXPECT_EQ(Walk(false), QStringLiteral("A B C"));
}

TEST_F(TreeFixture, WalkWithoutFlagEntersOnlyExpandedNodes) {
  Build(kShape);
  m_tree.SetExpanded(Find(QStringLiteral("A")), true);
  m_tree.SetExpanded(Find(QStringLiteral("A2")), true);
  EXPECT_EQ(Walk(false), QStringLiteral("A .A1 .A2 ..A21 B C"));
  // An expanded node under a collapsed one stays hidden.
  m_tree.SetExpanded(Find(QStringLiteral("A")), false);
  EXPECT_EQ(Walk(false), QStringLiteral("A B C"));
  EXPECT_EQ(Walk(true), QStringLiteral("A .A1 ..A11 .A2 ..A21 B .B1 C"));
}

TEST_F(TreeFixture, IsBeforeFollowsTreeOrder) {
  Build(kShape);
  std::vector<PVirtualNode> order;
  for (PVirtualNode node = m_tree.GetFirstInitialized(true); node;
       node = m_tree.GetNextInitialized(node, true))
    order.push_back(node);
  for (size_t i = 0; i < order.size(); ++i)
    for (size_t j = 0; j < order.size(); ++j) {
      SCOPED_TRACE(testing::Message() << i << " vs " << j);
      EXPECT_EQ(m_tree.IsBefore(order[i], order[j]), i < j);
    }
}

TEST_F(TreeFixture, EmptyTreeHasNoFirstNode) {
  EXPECT_EQ(m_tree.GetFirstInitialized(true), nullptr);
  EXPECT_EQ(m_tree.GetNextInitialized(nullptr, true), nullptr);
  EXPECT_EQ(m_tree.FocusedNode(), nullptr);
}

TEST_F(TreeFixture, RecordsAreReleasedWithTheirNodes) {
  Build(kShape);
  auto tracker = std::make_shared<int>(0);
  for (PVirtualNode node = m_tree.GetFirstInitialized(true); node;
       node = m_tree.GetNextInitialized(node, true))
    m_tree.GetNodeData<TRecord>(node)->Tracker = tracker;
  EXPECT_EQ(tracker.use_count(), 9);

  m_tree.DeleteNode(Find(QStringLiteral("A"))); // A, A1, A11, A2, A21
  EXPECT_EQ(tracker.use_count(), 4);
  EXPECT_EQ(m_tree.TotalCount(), 3);
  EXPECT_EQ(Walk(true), QStringLiteral("B .B1 C"));

  m_tree.Clear();
  EXPECT_EQ(tracker.use_count(), 1);
  EXPECT_EQ(m_tree.TotalCount(), 0);
  EXPECT_EQ(m_tree.model()->rowCount(), 0);
}

TEST_F(TreeFixture, NodeDataOfAnotherTypeOrWithoutTypeIsNull) {
  PVirtualNode typed = m_tree.AddChild(nullptr);
  EXPECT_NE(m_tree.GetNodeData<TRecord>(typed), nullptr);
  EXPECT_EQ(m_tree.GetNodeData<int>(typed), nullptr);
  EXPECT_EQ(m_tree.GetNodeData<TRecord>(nullptr), nullptr);
  VirtualStringTree untyped;
  EXPECT_EQ(untyped.GetNodeData<TRecord>(untyped.AddChild(nullptr)), nullptr);
}

TEST_F(TreeFixture, ModelShowsTheCallbacksTextImageAndFont) {
  Build(kShape);
  TImageList images;
  for (int i = 0; i < 3; ++i) {
    QPixmap pixmap(16, 16);
    pixmap.fill(QColor::fromRgb(i * 100, 0, 0));
    images.Add(QIcon(pixmap));
  }
  m_tree.SetImages(&images);
  auto receptor = std::make_unique<QObject>();
  QObject::connect(&m_tree, &VirtualStringTree::GetText, receptor.get(),
                   [](VirtualStringTree &pTree, PVirtualNode pNode, int, QString &pStText) {
                     pStText = pTree.GetNodeData<TRecord>(pNode)->Name + QStringLiteral("!");
                   });
  QObject::connect(&m_tree, &VirtualStringTree::GetImageIndex, receptor.get(),
                   [](VirtualStringTree &pTree, PVirtualNode pNode, TImageKind, int, bool &,
                      int &pInIndex) { pInIndex = pTree.GetNodeLevel(pNode); });
  QObject::connect(&m_tree, &VirtualStringTree::PaintText, receptor.get(),
                   [](VirtualStringTree &, PVirtualNode, int, QFont &pFont) {
                     pFont.setFamily(QStringLiteral("Arial"));
                     pFont.setPointSize(8);
                   });
  const QModelIndex a1 = m_tree.IndexOf(Find(QStringLiteral("A1")));
  EXPECT_EQ(m_tree.model()->data(a1, Qt::DisplayRole).toString(), QStringLiteral("A1!"));
  EXPECT_EQ(m_tree.model()->data(a1, Qt::FontRole).value<QFont>().pointSize(), 8);
  EXPECT_EQ(m_tree.model()->data(a1, Qt::FontRole).value<QFont>().family(),
            QStringLiteral("Arial"));
  const QIcon icon = m_tree.model()->data(a1, Qt::DecorationRole).value<QIcon>();
  EXPECT_EQ(icon.pixmap(16, 16).toImage().pixelColor(0, 0), QColor::fromRgb(100, 0, 0));
  // Level 2 asks for image 2, level 3 would be outside the list: no picture.
  PVirtualNode deep = m_tree.AddChild(Find(QStringLiteral("A11")));
  EXPECT_FALSE(m_tree.model()->data(m_tree.IndexOf(deep), Qt::DecorationRole).isValid());
  EXPECT_EQ(m_tree.model()->parent(a1), m_tree.IndexOf(Find(QStringLiteral("A"))));
  EXPECT_EQ(m_tree.model()->rowCount(m_tree.IndexOf(Find(QStringLiteral("A")))), 2);

  // A receiver that is gone is not asked any more: the view's own look.
  receptor.reset();
  EXPECT_EQ(m_tree.model()->data(a1, Qt::DisplayRole).toString(), QString());
  EXPECT_FALSE(m_tree.model()->data(a1, Qt::DecorationRole).isValid());
  EXPECT_EQ(m_tree.model()->data(a1, Qt::FontRole).value<QFont>(), m_tree.font());
}

TEST_F(TreeFixture, ExpandAndCollapseRaiseSignalsOncePerChange) {
  Build(kShape);
  QSignalSpy expanded(&m_tree, &VirtualStringTree::Expanded);
  QSignalSpy collapsed(&m_tree, &VirtualStringTree::Collapsed);
  PVirtualNode a = Find(QStringLiteral("A"));
  PVirtualNode c = Find(QStringLiteral("C")); // no children

  m_tree.SetExpanded(a, true);
  m_tree.SetExpanded(a, true);
  m_tree.expand(m_tree.IndexOf(a)); // already expanded through the view too
  m_tree.SetExpanded(c, true);
  ASSERT_EQ(expanded.count(), 2);
  EXPECT_EQ(expanded.at(0).at(0).value<PVirtualNode>(), a);
  EXPECT_EQ(expanded.at(1).at(0).value<PVirtualNode>(), c);

  m_tree.collapse(m_tree.IndexOf(a)); // the view's own collapse is seen as well
  ASSERT_EQ(collapsed.count(), 1);
  EXPECT_EQ(collapsed.at(0).at(0).value<PVirtualNode>(), a);
  EXPECT_FALSE(m_tree.IsExpanded(a));
}

TEST_F(TreeFixture, ClickFocusesTheNodeUnderTheMouse) {
  Build(kShape);
  QObject::connect(&m_tree, &VirtualStringTree::GetText, &m_tree,
                   [](VirtualStringTree &pTree, PVirtualNode pNode, int, QString &pStText) {
                     pStText = pTree.GetNodeData<TRecord>(pNode)->Name;
                   });
  m_tree.resize(300, 300);
  m_tree.show();
  QSignalSpy click(&m_tree, &VirtualStringTree::Click);
  PVirtualNode b = Find(QStringLiteral("B"));
  const QRect rect = m_tree.visualRect(m_tree.IndexOf(b));
  ASSERT_TRUE(rect.isValid());
  QTest::mouseClick(m_tree.viewport(), Qt::LeftButton, {}, rect.center());
  EXPECT_EQ(click.count(), 1);
  EXPECT_EQ(m_tree.FocusedNode(), b);
  m_tree.SetFocusedNode(Find(QStringLiteral("C")));
  EXPECT_EQ(m_tree.FocusedNode(), Find(QStringLiteral("C")));
}

TEST_F(TreeFixture, KeysThatMoveTheFocusClickAndReturnOrADoubleClickAskForTheAction) {
  Build(kShape);
  QObject::connect(&m_tree, &VirtualStringTree::GetText, &m_tree,
                   [](VirtualStringTree &pTree, PVirtualNode pNode, int, QString &pStText) {
                     pStText = pTree.GetNodeData<TRecord>(pNode)->Name;
                   });
  m_tree.resize(300, 300);
  m_tree.show();
  m_tree.SetFocusedNode(Find(QStringLiteral("A")));
  QSignalSpy click(&m_tree, &VirtualStringTree::Click);
  QSignalSpy action(&m_tree, &VirtualStringTree::DblClick);
  struct TKeyCase {
    Qt::Key Key;
    const char *Focused;
    int Clicks;  // 1 when the key moved the focus
    int Actions; // 1 for Return and Enter
  };
  const TKeyCase cases[] = {
      {Qt::Key_Down, "B", 1, 0}, {Qt::Key_Down, "C", 1, 0},   {Qt::Key_Down, "C", 0, 0},
      {Qt::Key_Up, "B", 1, 0},   {Qt::Key_Return, "B", 0, 1}, {Qt::Key_Enter, "B", 0, 1},
      {Qt::Key_Home, "A", 1, 0}, {Qt::Key_Home, "A", 0, 0},
  };
  for (const TKeyCase &c : cases) {
    SCOPED_TRACE(c.Focused);
    click.clear();
    action.clear();
    QTest::keyClick(&m_tree, c.Key);
    EXPECT_EQ(m_tree.FocusedNode(), Find(QString::fromUtf8(c.Focused)));
    EXPECT_EQ(click.count(), c.Clicks);
    EXPECT_EQ(action.count(), c.Actions);
  }

  // A double click asks for the action on a node only.
  action.clear();
  const QRect c = m_tree.visualRect(m_tree.IndexOf(Find(QStringLiteral("C"))));
  QTest::mouseDClick(m_tree.viewport(), Qt::LeftButton, {}, c.center());
  EXPECT_EQ(m_tree.FocusedNode(), Find(QStringLiteral("C")));
  EXPECT_EQ(action.count(), 1);
  action.clear();
  QTest::mouseDClick(m_tree.viewport(), Qt::LeftButton, {}, QPoint(c.center().x(), 290));
  EXPECT_EQ(action.count(), 0);
}

} // namespace
} // namespace zplexar::tree
