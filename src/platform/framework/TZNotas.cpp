#include "platform/framework/TZNotas.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zplexar::framework {

TZNotas::TZNotas(QWidget *pParent) : QFrame(pParent) {
  setFrameShape(QFrame::StyledPanel);
  m_titulo = new QLabel(this);
  m_titulo->setObjectName(QStringLiteral("Titulo"));
  QFont negrita = m_titulo->font();
  negrita.setBold(true);
  m_titulo->setFont(negrita);
  m_forma = new QLabel(this);
  m_forma->setObjectName(QStringLiteral("NombreForma"));
  m_forma->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_forma->setForegroundRole(QPalette::PlaceholderText);
  m_nota = new QLabel(this);
  m_nota->setObjectName(QStringLiteral("Nota"));
  m_nota->setWordWrap(true);
  m_nota->setVisible(false);

  auto *encabezado = new QHBoxLayout;
  encabezado->addWidget(m_titulo, 1);
  encabezado->addWidget(m_forma);
  auto *columna = new QVBoxLayout(this);
  columna->setContentsMargins(8, 4, 8, 4);
  columna->addLayout(encabezado);
  columna->addWidget(m_nota);
  columna->addStretch();
}

QString TZNotas::Titulo() const {
  return m_titulo->text();
}
void TZNotas::SetTitulo(const QString &pStTitulo) {
  m_titulo->setText(pStTitulo);
}
QString TZNotas::NombreForma() const {
  return m_forma->text();
}
void TZNotas::SetNombreForma(const QString &pStNombre) {
  m_forma->setText(pStNombre);
}
QString TZNotas::Nota() const {
  return m_nota->text();
}

void TZNotas::SetNota(const QString &pStNota) {
  m_nota->setText(pStNota);
  m_nota->setVisible(!pStNota.isEmpty());
}

} // namespace zplexar::framework
