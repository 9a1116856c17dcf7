import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.ObjectInputStream;
import java.io.ObjectOutputStream;
import java.io.OutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Locale;
import java.util.Map;

import kvx.norvo.core.JS.sign.common.data.CLJCC0010;

/**
 * Signing-server map peer.
 *
 *   print [FILE...]    read a map from stdin; print "KEY S|B HEX" per entry (S: UTF-8 of a text, B: bytes)
 *   rewrite [FILE...]  read a map from stdin and write it again to stdout
 *   reply NAME     write reply NAME to stdout; the document is read from stdin
 *   replies DIR NAME...  write each reply NAME to DIR/NAME; the document is read from stdin
 *   bench FILE N [W]  write and read a digest request and a signed reply of the document in FILE:
 *                  N timed rounds after W untimed ones (default 0)
 *   serve DIR KEYSTORE PASSWORD   the signing server over HTTPS (SigningServer)
 *
 * With FILEs, print and rewrite read each file in turn and write what they would write to stdout
 * to FILE.out, or the reason the file is not a readable map to FILE.err.
 *
 * Exit status 2 when the input (any FILE) is not a readable map.
 */
public final class MapPeer {
    private static final char[] HEX = "0123456789abcdef".toCharArray();

    static String hex(byte[] b) {
        StringBuilder s = new StringBuilder(b.length * 2);
        for (byte x : b) s.append(HEX[(x >> 4) & 15]).append(HEX[x & 15]);
        return s.toString();
    }

    static CLJCC0010 read(InputStream in) throws IOException, ClassNotFoundException {
        try (ObjectInputStream s = new ObjectInputStream(in)) {
            Object o = s.readObject();
            if (o.getClass() != CLJCC0010.class) throw new IOException("not a CLJCC0010: " + o.getClass());
            if (s.read() != -1) throw new IOException("bytes after the map");
            return (CLJCC0010) o;
        }
    }

    static byte[] write(CLJCC0010 map) throws IOException {
        ByteArrayOutputStream b = new ByteArrayOutputStream();
        try (ObjectOutputStream s = new ObjectOutputStream(b)) {
            s.writeObject(map);
        }
        return b.toByteArray();
    }

    static byte[] digest(int first, int step) {
        byte[] d = new byte[32];
        for (int i = 0; i < 32; i++) d[i] = (byte) (first + i * step);
        return d;
    }

    static CLJCC0010 reply(String name, byte[] document) {
        CLJCC0010 m = new CLJCC0010();
        String ok = "OK";
        byte[] d17 = digest(1, 7);
        byte[] d18 = digest(255, -3);
        switch (name) {
            case "digest":
                m.put("CLJCC01", ok);
                m.put("CLJCC02", document);
                m.put("CLJCC17", d17);
                m.put("CLJCC18", d18);
                break;
            case "signed":
                m.put("CLJCC01", ok);
                m.put("CLJCC09", document);
                m.put("CLJCC21", "ERROR01");
                break;
            case "ng":
                m.put("CLJCC01", "NG");
                m.put("CLJCC11", "HJS0445E");
                break;
            case "nostatus":
                m.put("CLJCC02", document);
                m.put("CLJCC17", d17);
                m.put("CLJCC18", d18);
                break;
            case "repeat":
                // The same objects twice: Java writes the second time as a back-reference.
                m.put("CLJCC01", ok);
                m.put("CLJCC02", document);
                m.put("CLJCC17", d17);
                m.put("CLJCC18", d17);
                m.put("CLJCC21", ok);
                break;
            case "text":
                m.put("CLJCC01", ok);
                m.put("CLJCC11", "a\u0000b\uD842\uDFB7申告");
                break;
            default:
                throw new IllegalArgumentException("unknown reply " + name);
        }
        return m;
    }

    static void print(CLJCC0010 map, PrintStream out) {
        for (Map.Entry<String, Object> e : map.entrySet()) {
            Object v = e.getValue();
            if (v instanceof String) {
                out.println(e.getKey() + " S " + hex(((String) v).getBytes(StandardCharsets.UTF_8)));
            } else if (v instanceof byte[]) {
                out.println(e.getKey() + " B " + hex((byte[]) v));
            } else {
                out.println(e.getKey() + " ? " + (v == null ? "null" : v.getClass().getName()));
            }
        }
    }

    static long peakKb() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("VmHWM:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
        }
        return -1;
    }

    static void bench(Path file, int rounds, int warmUp) throws Exception {
        byte[] document = Files.readAllBytes(file);
        String base64 = java.util.Base64.getEncoder().encodeToString(document);
        double mb = document.length / 1e6;
        long writeNs = 0, readNs = 0;
        for (int r = -warmUp; r < rounds; r++) {
            if (r == 0) writeNs = readNs = 0;
            CLJCC0010 request = new CLJCC0010();
            request.put("CLJCC02", base64.getBytes(StandardCharsets.UTF_8));
            request.put("CLJCC03", "TRANSFORM_C14N_OMIT_COMMENTS");
            request.put("CLJCC10", "SignedHash");
            request.put("CLJCC13", "CLJCC14");
            request.put("CLJCC19", "SHA-256");
            long t0 = System.nanoTime();
            byte[] body = write(request);
            writeNs += System.nanoTime() - t0;
            byte[] replyBody = write(reply("signed", document));
            t0 = System.nanoTime();
            CLJCC0010 back = read(new ByteArrayInputStream(replyBody));
            new String((byte[]) back.get("CLJCC09"), StandardCharsets.UTF_8);
            readNs += System.nanoTime() - t0;
            if (body.length < document.length) throw new IllegalStateException();
        }
        // Read back by codecs_bench in the C locale, whatever locale the JVM takes from the environment.
        System.out.printf(Locale.ROOT, "java write %.1f MB/s read %.1f MB/s peak %d kB%n",
                mb * rounds / (writeNs / 1e9), mb * rounds / (readNs / 1e9), peakKb());
    }

    // What print or rewrite writes for one map.
    static byte[] output(String command, CLJCC0010 map) throws IOException {
        if (command.equals("rewrite")) return write(map);
        ByteArrayOutputStream text = new ByteArrayOutputStream();
        PrintStream printer = new PrintStream(text, true, StandardCharsets.UTF_8);
        print(map, printer);
        printer.flush();
        return text.toByteArray();
    }

    // print or rewrite of each file, beside it; false when some file is not a readable map.
    static boolean eachFile(String command, String[] files) throws IOException {
        boolean all = true;
        for (String file : files) {
            try (InputStream in = Files.newInputStream(Path.of(file))) {
                Files.write(Path.of(file + ".out"), output(command, read(in)));
            } catch (IOException | ClassNotFoundException e) {
                Files.writeString(Path.of(file + ".err"), "MapPeer: " + e + "\n");
                all = false;
            }
        }
        return all;
    }

    public static void main(String[] args) throws Exception {
        OutputStream out = System.out;
        try {
            switch (args[0]) {
                case "print":
                case "rewrite":
                    if (args.length > 1) {
                        if (!eachFile(args[0], java.util.Arrays.copyOfRange(args, 1, args.length))) System.exit(2);
                    } else {
                        out.write(output(args[0], read(System.in)));
                    }
                    break;
                case "reply":
                    out.write(write(reply(args[1], System.in.readAllBytes())));
                    break;
                case "replies": {
                    byte[] document = System.in.readAllBytes();
                    for (int i = 2; i < args.length; i++) {
                        Files.write(Path.of(args[1], args[i]), write(reply(args[i], document)));
                    }
                    break;
                }
                case "bench":
                    bench(Path.of(args[1]), Integer.parseInt(args[2]), args.length > 3 ? Integer.parseInt(args[3]) : 0);
                    break;
                case "serve":
                    SigningServer.serve(Path.of(args[1]), Path.of(args[2]), args[3].toCharArray());
                    break;
                default:
                    throw new IllegalArgumentException("unknown command " + args[0]);
            }
            out.flush();
        } catch (IOException | ClassNotFoundException e) {
            System.err.println("MapPeer: " + e);
            System.exit(2);
        }
    }
}
