/*
 * Creates the concrete objects that the framework asks for through its parts interface and hands
 * each over in a shared pointer. The document manager is also remembered here, because the
 * configuration needs it to develop the current document again.
 */
#include "ui/shell/ShellParts.h"

#include "document/controller/BfDocumentController.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/cache/BfEditViewCacheManager.h"
#include "framework/colour/BfDisplayCmm.h"
#include "framework/config/BfConfiguration.h"
#include "quenor/api/QnEngine.h"

XpSharedPtr<IBfDocumentManager> ShellParts::CreateDocumentManager()
{
    // This plain pointer does not own the manager; the returned one does. CreateConfiguration
    // passes it on, so it has to be called after this method, or it would pass null.
    m_documentManager = new BfDocumentManager();
    return XpSharedPtr<IBfDocumentManager>(m_documentManager);
}

XpSharedPtr<IBfDocumentController> ShellParts::CreateDocumentController()
{
    return XpSharedPtr<IBfDocumentController>(new BfDocumentController());
}

XpSharedPtr<IBfConfiguration> ShellParts::CreateConfiguration()
{
    auto* configuration = new BfConfiguration();
    // An engine setting changed in the settings develops the current document again.
    configuration->SetRedeveloper(m_documentManager);
    return XpSharedPtr<IBfConfiguration>(configuration);
}

XpSharedPtr<BfEditViewCacheManager> ShellParts::CreateEditViewCache()
{
    return XpSharedPtr<BfEditViewCacheManager>(new BfEditViewCacheManager());
}

XpSharedPtr<BfDisplayCmm> ShellParts::CreateDisplayCmm() { return XpSharedPtr<BfDisplayCmm>(new BfDisplayCmm()); }

void ShellParts::LoadCameraDataTable(const XpStringT<char>& path)
{
    (void)vexo_quenor::QnLoadCameraDataTable(path.GetBuffer());
}
