/*
 * transfer_example.c - request and response packets for the storage
 * service, in both forms: inline (below 2048 bytes) and through a transfer
 * file in /var/run/novra.
 *
 * The program makes a small and a large request, then plays the service's
 * part to answer with a small and a large response, and reads them as a
 * client would. Exits 0 when every step gave the expected result. It needs
 * the directory /var/run/novra of a controller (or of the sandbox).
 */
#include <tamblirox.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The header both sides agree on; its length is not in the packet. */
typedef struct ExampleHeader {
    uint32_t command;
    uint32_t status;
} ExampleHeader;

/* Packets of 2048 bytes or more (pkt_size) take the file form. */
enum { kSizeField = 4 };

static int failures;

static void check(int ok, const char *what) {
    printf("  %s %s\n", ok ? "ok    " : "FAILED", what);
    failures += !ok;
}

/* The packet's first four bytes: header + body length, little-endian as on
 * the controller. */
static uint32_t packet_size(const uint8_t *packet) {
    return (uint32_t)packet[0] | (uint32_t)packet[1] << 8 | (uint32_t)packet[2] << 16 |
           (uint32_t)packet[3] << 24;
}

static void set_packet_size(uint8_t *packet, uint32_t size) {
    unsigned i;
    for (i = 0; i < kSizeField; i++) {
        packet[i] = (uint8_t)(size >> (8 * i));
    }
}

static void small_request(void) {
    const ExampleHeader header = {7, 0};
    const char body[] = "read NVX025";
    uint8_t *packet;
    uint32_t length;

    printf("A small request travels inside the packet:\n");
    if (CreateNVXReqPkt(&packet, &length, sizeof header, &header, sizeof body, body) != 0) {
        check(0, "CreateNVXReqPkt");
        return;
    }
    check(packet_size(packet) == sizeof header + sizeof body, "pkt_size is header + body");
    check(length == kSizeField + sizeof header + sizeof body, "the packet holds them after it");
    check(memcmp(packet + kSizeField + sizeof header, body, sizeof body) == 0, "body in place");
    free(packet); /* the caller's */
}

static void large_request(void) {
    const ExampleHeader header = {8, 0};
    static uint8_t body[8192];
    const char *path;
    struct stat file;
    uint8_t *packet;
    uint32_t length;

    printf("A large request goes to a transfer file; the packet names it:\n");
    memset(body, 0xA5, sizeof body);
    if (CreateNVXReqPkt(&packet, &length, sizeof header, &header, sizeof body, body) != 0) {
        check(0, "CreateNVXReqPkt");
        return;
    }
    path = (const char *)packet + kSizeField;
    check(packet_size(packet) == sizeof header + sizeof body, "pkt_size is header + body");
    check(strncmp(path, "/var/run/novra/NVX_data_xfer.", 29) == 0 && strlen(path) == 35,
          "the path is /var/run/novra/NVX_data_xfer.XXXXXX");
    check(stat(path, &file) == 0 && (uint32_t)file.st_size == packet_size(packet) &&
              (file.st_mode & 07777) == 0660,
          "the file holds header and body, mode 0660");
    /* The service reads and removes the file; here the example does. */
    unlink(path);
    free(packet);
}

static void small_response(void) {
    const ExampleHeader sent = {7, 0};
    const char text[] = "42 files";
    uint8_t packet[kSizeField + sizeof(ExampleHeader) + sizeof text];
    ExampleHeader received;
    uint32_t body_length = 0;
    uint8_t *body = NULL;

    printf("A small response, as the service writes it, read back:\n");
    set_packet_size(packet, sizeof sent + sizeof text);
    memcpy(packet + kSizeField, &sent, sizeof sent);
    memcpy(packet + kSizeField + sizeof sent, text, sizeof text);
    if (ReadNVXRespPkt(packet, 0, sizeof received, &received, &body_length, &body) != 0) {
        check(0, "ReadNVXRespPkt");
        return;
    }
    check(received.command == 7 && received.status == 0, "the header is copied out");
    check(body_length == sizeof text && memcmp(body, text, sizeof text) == 0,
          "the body is a new copy");
    free(body); /* the caller's */
}

static void large_response(void) {
    const ExampleHeader sent = {8, 0};
    static uint8_t text[4096];
    ExampleHeader received;
    uint32_t body_length = 0;
    uint8_t *body = NULL;
    uint8_t *packet;
    char *path = NULL;
    int fd;

    printf("A large response comes in a transfer file, removed once read:\n");
    memset(text, 0x5A, sizeof text);
    /* The service's side: a transfer file with header and body. */
    fd = CreateNVXDataXferTmpFile(&path);
    if (fd < 0 || write(fd, &sent, sizeof sent) != sizeof sent ||
        write(fd, text, sizeof text) != sizeof text) {
        check(0, "the service's transfer file");
        free(path);
        return;
    }
    close(fd);
    packet = malloc(kSizeField + strlen(path) + 1);
    if (packet == NULL) {
        check(0, "memory for the packet");
        free(path);
        return;
    }
    set_packet_size(packet, sizeof sent + sizeof text);
    strcpy((char *)packet + kSizeField, path);

    /* The client's side. */
    check(ReadNVXRespPkt(packet, 0, sizeof received, &received, &body_length, &body) == 0,
          "ReadNVXRespPkt");
    check(received.command == 8 && body_length == sizeof text && body != NULL &&
              memcmp(body, text, sizeof text) == 0,
          "header and body read from the file");
    check(access(path, F_OK) != 0, "the transfer file is gone");
    free(body);
    free(packet);
    free(path); /* CreateNVXDataXferTmpFile's path is the caller's */
}

int main(void) {
    small_request();
    large_request();
    small_response();
    large_response();
    if (failures == 0) {
        printf("every step held\n");
    } else {
        printf("%d steps FAILED\n", failures);
    }
    return failures == 0 ? 0 : 1;
}
