/* The machine's limit for scripts/bench.sh: the same bytes copied over a loopback TCP
   connection with nothing on top, 64 KiB blocks from a file into the socket and from the
   socket into a file. What a client moves beside it is what its protocol and its own work
   cost, on the same cores and the same tmpfs.

       bench_limit receive PORT DEST    listens on 127.0.0.1:PORT, takes one connection and
                                        writes what comes into DEST (made anew)
       bench_limit send PORT SOURCE     connects to 127.0.0.1:PORT (trying for 10 s while the
                                        receiver starts) and sends SOURCE

   Exit status 0 when every byte went through; 1 with a line on standard error otherwise. */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define BLOCK (64 * 1024)

static int fail(const char* what) {
  fprintf(stderr, "bench_limit: %s: %s\n", what, strerror(errno));
  return 1;
}

static struct sockaddr_in loopback(int port) {
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

/* Every byte of the block, however the kernel takes it. */
static int write_all(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    bytes += n;
    count -= (size_t)n;
  }
  return 0;
}

/* From one descriptor to the other until the end of the input. */
static int copy(int from, int to) {
  static char block[BLOCK];
  for (;;) {
    ssize_t n = read(from, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
    if (write_all(to, block, (size_t)n) != 0) return -1;
  }
}

static int receive(int port, const char* dest) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in address = loopback(port);
  if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 1) != 0)
    return fail("listen");
  int connection = accept(listener, NULL, NULL);
  if (connection < 0) return fail("accept");
  int file = open(dest, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) return fail(dest);
  if (copy(connection, file) != 0) return fail("receive");
  if (close(file) != 0) return fail(dest);
  close(connection);
  close(listener);
  return 0;
}

static int send_file(int port, const char* source) {
  int file = open(source, O_RDONLY | O_CLOEXEC);
  if (file < 0) return fail(source);
  struct sockaddr_in address = loopback(port);
  int connection = -1;
  /* The receiver is started first, but may not be listening yet: 10 s of tries, 1 ms apart. */
  for (int i = 0; i < 10000; ++i) {
    connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection >= 0 && connect(connection, (struct sockaddr*)&address, sizeof address) == 0) break;
    if (connection >= 0) close(connection);
    connection = -1;
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, NULL);
  }
  if (connection < 0) return fail("connect");
  if (copy(file, connection) != 0) return fail("send");
  close(connection);
  close(file);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: bench_limit receive PORT DEST | bench_limit send PORT SOURCE\n");
    return 2;
  }
  int port = atoi(argv[2]);
  if (strcmp(argv[1], "receive") == 0) return receive(port, argv[3]);
  if (strcmp(argv[1], "send") == 0) return send_file(port, argv[3]);
  fprintf(stderr, "bench_limit: %s is neither receive nor send\n", argv[1]);
  return 2;
}
