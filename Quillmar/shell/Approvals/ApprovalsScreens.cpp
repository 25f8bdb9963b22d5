#include "Approvals/ApprovalsScreens.h"

#include "App/ScreenRegistry.h"
#include "Approvals/ApplicationApprovalControl.h"
#include "Approvals/ApprovalReviewView.h"
#include "Approvals/RequestDiagnosticsView.h"

void installApprovalsScreens(ScreenRegistry &screens)
{
    screens.install(Screen::ApprovalReviewView, [](const ScreenContext &context) -> QWidget * {
        if (!context.fleet)
            return nullptr;
        return new ApprovalReviewView(*context.fleet, context.requests, context.dismiss, context.parent);
    });
    screens.install(Screen::RequestDiagnosticsView, [](const ScreenContext &context) {
        return new RequestDiagnosticsView(context.client, context.parent);
    });
    screens.install(Screen::ApplicationApprovalControl, [](const ScreenContext &context) {
        return new ApplicationApprovalControl(context.client, context.parent);
    });
}
