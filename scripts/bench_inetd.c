/* The listener in front of vsftpd for scripts/bench.sh's many small jobs at once. vsftpd's own
   listener takes at most 32 connections waiting to be accepted; a thousand clients connecting
   at once overflow that, and once the kernel answers with SYN cookies a connection the server
   had no room for is dropped on its side while the client believes it connected: an FTP client
   then waits for a greeting that never comes. This one listens with room for all of them and
   starts one vsftpd (in its inetd mode, listen=NO) per connection, with the connection as its
   standard input and output, as inetd would.

       bench_inetd PORT PROGRAM [ARG ...]

   Listens on 127.0.0.1:PORT; each child is waited for, so that its CPU time is this process's
   children's. Ends on SIGTERM or SIGINT. */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#define BACKLOG 4096

static volatile sig_atomic_t stopping = 0;

static void stop(int sig) {
  (void)sig;
  stopping = 1;
}

static void reap(void) {
  while (waitpid(-1, NULL, WNOHANG) > 0) {
  }
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bench_inetd PORT PROGRAM [ARG ...]\n");
    return 2;
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = stop;
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGINT, &sa, NULL);
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)atoi(argv[1]));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
      listen(listener, BACKLOG) != 0) {
    fprintf(stderr, "bench_inetd: listen: %s\n", strerror(errno));
    return 1;
  }
  while (!stopping) {
    reap();
    int connection = accept(listener, NULL, NULL);
    if (connection < 0) continue; /* a signal, or a connection gone before it was taken */
    pid_t child = fork();
    if (child == 0) {
      dup2(connection, 0);
      dup2(connection, 1);
      close(connection);
      execv(argv[2], argv + 2);
      _exit(127);
    }
    close(connection);
  }
  close(listener);
  /* What is left of the sessions is the caller's to end; what has ended is reaped. */
  reap();
  return 0;
}
