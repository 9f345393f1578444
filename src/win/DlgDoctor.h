// "Diagnose...": why a device is not found. A modal dialog made at run time
// that runs the doctor (app/doctor_runner.h) on a thread of its own, says
// on its top line what it is doing, and shows its report read-only with
// Copy and Close; while the run goes on, Close is Cancel.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "app/doctor_runner.h"
#include "dialog_base.h"

class CDlgDoctor : public dialog_base, private face_thread {
public:
    // `busy` tells whether the window runs an operation that the probe would
    // collide with (they bind the same port).
    CDlgDoctor(HWND parent, std::function<bool()> busy);
    // Stops a run under way and waits for its thread.
    ~CDlgDoctor() override;

private:
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;
    HWND MakeControl(const wchar_t* cls, int id, DWORD style, DWORD ex_style = 0);
    void OnSize();
    doctor_runner::listener RunnerListener();
    void Finish(const std::string& report, const std::string& state);

    // The dialog's thread, for the runner.
    void post(std::function<void()> call) override;
    int start_timer(int ms, std::function<void()> due) override;
    void cancel_timer(int id) override;
    void pause(int ms) override;
    void RunPostedCall();

    std::mutex m_callsLock;
    std::deque<std::function<void()>> m_calls;
    HWND m_hPostTo = nullptr;
    std::map<UINT_PTR, std::function<void()>> m_timers;
    std::string m_report;
    HWND m_state = nullptr;
    HWND m_text = nullptr;
    HWND m_btnCopy = nullptr;
    HWND m_btnClose = nullptr;
    // Last: the run ends before what it reports to goes.
    doctor_runner m_runner;
};
