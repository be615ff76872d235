// An IUnknown that a plug-in test owns (on its stack or in a vector): it only
// counts the references given back, so a test sees that whoever holds it, the
// registry's teardown above all, releases it once and no more.
#pragma once

#include "platform/ComObject.h"

class CCountedObject final : public CComObject<COwnedReferences, ComInterface<IUnknown>> {};
