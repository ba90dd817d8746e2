// The baseline of archive_bench's whole-process rows: a small libzip program that writes one
// entry of an encrypted archive to standard output, as "tolvane-pack cat" does.
//   libzip_cat ARCHIVE NAME PASSWORD
#include <zip.h>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: libzip_cat ARCHIVE NAME PASSWORD\n");
    return 2;
  }
  int error = 0;
  zip_t* archive = zip_open(argv[1], ZIP_RDONLY, &error);
  if (!archive) {
    std::fprintf(stderr, "libzip_cat: cannot open %s (%d)\n", argv[1], error);
    return 1;
  }
  zip_file_t* file = zip_fopen_encrypted(archive, argv[2], 0, argv[3]);
  if (!file) {
    std::fprintf(stderr, "libzip_cat: %s\n", zip_strerror(archive));
    zip_close(archive);
    return 1;
  }
  constexpr std::size_t kBuffer = 1 << 20;
  std::unique_ptr<char[]> buffer(new char[kBuffer]);
  int status = 0;
  while (true) {
    const zip_int64_t n = zip_fread(file, buffer.get(), kBuffer);
    if (n < 0) {
      std::fprintf(stderr, "libzip_cat: %s\n", zip_file_strerror(file));
      status = 1;
      break;
    }
    if (n == 0) break;
    if (std::fwrite(buffer.get(), 1, static_cast<std::size_t>(n), stdout) != static_cast<std::size_t>(n)) {
      status = 1;
      break;
    }
  }
  zip_fclose(file);
  zip_discard(archive);
  return status;
}
