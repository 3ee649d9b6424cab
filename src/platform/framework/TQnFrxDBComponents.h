// Host framework: the registration of the server report dataset with the
// report engine.
//
// While a TQnFrxDBComponents exists, templates may hold objects of class
// "TQnFrxDataSet"; each one the loader creates gets DefaultDatabase as its
// connection (the value at the moment of loading).
#pragma once

#include "platform/data/Provider.h"

#include <functional>

namespace zplexar::framework {

class TQnFrxDBComponents {
public:
  /// Registers the class name "TQnFrxDataSet" with the engine's class registry.
  TQnFrxDBComponents();
  /// Withdraws the registration.
  ~TQnFrxDBComponents();
  TQnFrxDBComponents(const TQnFrxDBComponents &) = delete;
  TQnFrxDBComponents &operator=(const TQnFrxDBComponents &) = delete;

  /// Connection given to new datasets (not owned); may be nullptr.
  data::IProviderConnection *DefaultDatabase = nullptr;
  /// When set, new datasets ask it for their connection at the moment they
  /// run (for a connection bound after the templates are loaded).
  std::function<data::IProviderConnection *()> DefaultDatabaseSource;
};

} // namespace zplexar::framework
