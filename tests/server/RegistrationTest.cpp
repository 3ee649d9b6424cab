#include "ServerFixture.h"
