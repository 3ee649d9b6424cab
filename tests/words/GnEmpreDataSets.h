// Small datasets standing in for the company's GN_EMPRE row: they record the
// statement they were given and can be made to fail on open.
#pragma once

#include "platform/data/DataSet.h"
#include "platform/rtl/Exception.h"

#include <QStringList>
#include <QVariant>

#include <optional>

namespace zplexar::words::test {

/// One GN_EMPRE row with the five currency columns; a std::nullopt value is a
/// null column. pOmitir names a column the packet leaves out.
inline data::TDataPacket FilaGnEmpre(std::optional<QString> pUniDade = std::nullopt,
                                     std::optional<QString> pUniDads = std::nullopt,
                                     std::optional<QString> pCenTavo = std::nullopt,
                                     std::optional<QString> pTerMina = std::nullopt,
                                     std::optional<QString> pForCtvo = std::nullopt,
                                     const QString &pOmitir = {}) {
  const std::pair<const char *, std::optional<QString>> columnas[] = {{"UNI_DADE", pUniDade},
                                                                      {"UNI_DADS", pUniDads},
                                                                      {"CEN_TAVO", pCenTavo},
                                                                      {"TER_MINA", pTerMina},
                                                                      {"FOR_CTVO", pForCtvo}};
  data::TDataPacket packet;
  QVariantList fila;
  for (const auto &[nombre, valor] : columnas) {
    if (pOmitir == QLatin1String(nombre))
      continue;
    packet.FieldDefs.push_back({QLatin1String(nombre), data::TFieldType::ftString, 30});
    fila << (valor ? QVariant(*valor) : QVariant());
  }
  packet.Rows.push_back(fila);
  return packet;
}

/// A client dataset: the converters set its command text.
class TClienteGnEmpre : public data::TCustomClientDataSet {
public:
  explicit TClienteGnEmpre(data::TDataPacket pPacket = FilaGnEmpre()) : m_packet(pPacket) {}
  QString CommandText() const override { return m_command; }
  void SetCommandText(const QString &pStText) override {
    m_command = pStText;
    Comandos << pStText;
  }
  void SetPacket(data::TDataPacket pPacket) { m_packet = std::move(pPacket); }

  bool FallarAlAbrir = false;
  QStringList Comandos; // every command text set, in order
  int Aperturas = 0;

protected:
  data::TDataPacket DoOpen() override {
    ++Aperturas;
    if (FallarAlAbrir)
      throw rtl::EDatabaseError(QStringLiteral("Sin conexión con el servidor"));
    return m_packet;
  }

private:
  QString m_command;
  data::TDataPacket m_packet;
};

/// A dataset that is not a client dataset; with pBoTieneSql it publishes "SQL".
class TQueryGnEmpre : public data::TMemDataSet {
public:
  TQueryGnEmpre(data::TDataPacket pPacket, bool pBoTieneSql) : m_tieneSql(pBoTieneSql) {
    SetData(std::move(pPacket));
  }
  QStringList *StringsProperty(const QString &pStName) override {
    return m_tieneSql && pStName == QLatin1String("SQL") ? &Sql : nullptr;
  }
  QStringList Sql;

private:
  bool m_tieneSql;
};

} // namespace zplexar::words::test
