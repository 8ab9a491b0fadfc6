#include "quenor/core/QnResourceManager.h"

#include <cstdlib>

namespace vexo_quenor {

void* QnResourceManager::Allocate(size_t bytes) { return std::calloc(bytes, 1); }

void QnResourceManager::Free(void* pointer) { std::free(pointer); }

error QnResourceManager::Initialize() { return kQnOk; }

}  // namespace vexo_quenor
