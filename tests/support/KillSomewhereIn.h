// Kills a child process at a moment that differs from call to call, somewhere
// inside one of the steps it runs over and over (a copy, a write with its
// commit): what the step leaves behind is then what a kill leaves.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// `step` runs in the child until the kill; it ends the child itself (_exit)
// when it fails. Fails the test when the child ended on its own.
template <typename Step>
void KillSomewhereIn(Step step)
{
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        // Tells each step it starts; killed somewhere in the next.
        for (int n = 0;; ++n) {
            (void)!::write(channel[1], "+", 1);
            step(n);
        }
    }
    close(channel[1]);
    // Some way into a step the child has started.
    char started;
    ASSERT_EQ(::read(channel[0], &started, 1), 1);
    for (unsigned spin = random() % 20000; spin > 0; --spin) (void)getppid();
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(channel[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself";
}
