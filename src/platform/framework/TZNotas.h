// Host framework: the notes panel of a process form.
//
// A framed strip that names the option (its title, in bold) and the form it
// belongs to, with room for a short note to the clerk.
#pragma once

#include <QFrame>
#include <QString>

class QLabel;

namespace zplexar::framework {

class TZNotas : public QFrame {
  Q_OBJECT
public:
  explicit TZNotas(QWidget *pParent = nullptr);

  QString Titulo() const;
  void SetTitulo(const QString &pStTitulo);
  /// The name of the form the panel belongs to ("FrmPlexar").
  QString NombreForma() const;
  void SetNombreForma(const QString &pStNombre);
  /// The note shown under the title; empty hides the line.
  QString Nota() const;
  void SetNota(const QString &pStNota);

private:
  QLabel *m_titulo; // Owned by this panel (Qt parent).
  QLabel *m_forma;
  QLabel *m_nota;
};

} // namespace zplexar::framework
