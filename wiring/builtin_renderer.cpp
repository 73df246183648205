// Joins the SDK and the renderer: the renderer's services become the SDK's built-in record when
// the library is loaded. This is the only code that knows both sides; the SDK core includes
// nothing of the renderer.
#include "render/renderer_services.h"

namespace {

struct Install_Renderer {
    Install_Renderer() { JPM_Render_Install_Builtin(JPM_Render_Renderer_Services()); }
};

const Install_Renderer g_install;

}  // namespace
