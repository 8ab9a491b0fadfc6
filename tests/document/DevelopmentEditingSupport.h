#pragma once

// A real document over a small KPX with the document controller's editing
// operations installed as the command environment's controller, a recorder
// of the internal notifications in the order they are delivered, and the
// development view's attach step.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "document/controller/BfDocumentControllerApply.h"
#include "document/view/BfViewDevelopment.h"
#include "tests/document/DocumentTestSupport.h"

namespace tavrin::fixture {

class EditingEnvironment final : public IBfCommandEnvironment {
public:
    EditingEnvironment() { BfSetCommandEnvironment(this); }
    ~EditingEnvironment() override { BfSetCommandEnvironment(nullptr); }
    XpSharedPtr<IBfCommandDocument> GetCurrentDocument() override { return current; }
    IBfVersionController* GetVersionController() override { return controller; }

    XpSharedPtr<IBfCommandDocument> current;
    IBfVersionController* controller = nullptr;
};

// Internal notification codes, in delivery order. Its owner registers it
// and keeps it alive until the application (and so every delivery thread)
// has gone.
class CodeRecorder final : public IBfNotificationObserver {
public:
    void OnNotification(XpSharedPtr<BfNotification> n) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_codes.push_back(n->GetCode());
            if (n->GetCode() == 20010)
                if (auto* flags = dynamic_cast<const BfData<int32_t>*>(n->GetData().get()))
                    m_flags.push_back(flags->GetData());
        }
        m_cv.notify_all();
    }
    // Waits until `count` notifications of the code have been delivered.
    void WaitFor(int32_t code, int count = 1) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cv.wait(lock, [&] { return countLocked(code) >= count; });
    }
    std::vector<int32_t> Codes() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_codes;
    }
    std::vector<int32_t> AppliedFlags() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_flags;
    }
    int Count(int32_t code) {
        std::lock_guard<std::mutex> lock(m_lock);
        return countLocked(code);
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_codes.clear();
        m_flags.clear();
    }

private:
    int countLocked(int32_t code) const {
        int n = 0;
        for (int32_t c : m_codes) n += c == code ? 1 : 0;
        return n;
    }
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<int32_t> m_codes;
    std::vector<int32_t> m_flags;
};

// The document with its versions loaded and its main image sized to what a
// development of its parameters covers.
class EditingRig {
public:
    EditingRig(uint32_t width = 96, uint32_t height = 64) : rig(width, height) {
        BfGetNotificationManager()->AddObserver(&recorder, bfNotificationTypeInternal);
        environment.current = XpSharedPtr<IBfCommandDocument>(rig.document);
        environment.controller = &controller;
        rig.summary->versions.SetOwner(kBfDocumentTypeRaw);
        rig.summary->versions.LoadFromImage(rig.Image());
        const vexo_quenor::QnRectT<int> rect = rig.document->GetDevelopRect();
        rig.document->LockWrite();
        rig.document->GetImage(0)->SetSize(XpSizeTemplate<long>(rect.Width(), rect.Height()));
        rig.document->UnlockWrite();
    }
    ~EditingRig() {
        environment.current.reset();
        BfGetNotificationManager()->RemoveObserverFromAll(&recorder);
    }

    XpSharedPtr<BfDocument>& Document() { return rig.document; }
    BfCommandHistory& History() { return rig.summary->history; }
    BfVersionStack& Versions() { return rig.summary->versions; }
    BfDevelopmentParameters MainParameters() {
        rig.document->LockRead();
        BfDevelopmentParameters copy = rig.document->GetImage(0)->GetDevelopmentParameters();
        rig.document->UnlockRead();
        return copy;
    }
    vexo_quenor::QnUserParameter MainBlock() { return *MainParameters().GetUserParameter(); }

    // Writes straight into the document's parameters (as a file read would)
    // and refreshes the view's copy.
    void Prime(BfViewDevelopment* view,
               const std::function<void(BfDevelopmentParameters&)>& change) {
        rig.document->LockWrite();
        BfDevelopmentParameters parameters = rig.document->GetImage(0)->GetDevelopmentParameters();
        change(parameters);
        rig.document->GetImage(0)->SetDevelopmentParameters(parameters);
        rig.document->UnlockWrite();
        view->RefreshParameters(rig.document);
    }

    // What the application does when a document has been read: 20001 from
    // the current document, handed to the view.
    void Attach(BfViewDevelopment* view) {
        XpSharedPtr<BfNotification> read(new BfNotificationInternal(
            XpSharedPtr<BfDocumentObject>(rig.document), BfViewDevelopment::kNotifyReadFinished,
            XpSharedPtr<BfObject>(), false, true));
        view->OnNotification(read);
    }

    CodeRecorder recorder;  // outlives the application the rig destroys
    DocumentRig rig;
    EditingEnvironment environment;
    BfDocumentControllerApply controller;
};

}  // namespace tavrin::fixture
