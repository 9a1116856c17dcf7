import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.security.KeyStore;
import java.security.MessageDigest;
import java.security.Signature;
import java.security.cert.CertificateFactory;
import java.security.cert.X509Certificate;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Base64;
import java.util.List;
import java.util.Properties;
import java.util.concurrent.Executors;

import javax.net.ssl.KeyManagerFactory;
import javax.net.ssl.SSLContext;
import javax.xml.XMLConstants;
import javax.xml.crypto.dsig.CanonicalizationMethod;
import javax.xml.crypto.dsig.DigestMethod;
import javax.xml.crypto.dsig.Reference;
import javax.xml.crypto.dsig.SignatureMethod;
import javax.xml.crypto.dsig.SignedInfo;
import javax.xml.crypto.dsig.Transform;
import javax.xml.crypto.dsig.XMLSignature;
import javax.xml.crypto.dsig.XMLSignatureFactory;
import javax.xml.crypto.dsig.dom.DOMSignContext;
import javax.xml.crypto.dsig.keyinfo.KeyInfo;
import javax.xml.crypto.dsig.keyinfo.KeyInfoFactory;
import javax.xml.crypto.dsig.spec.C14NMethodParameterSpec;
import javax.xml.crypto.dsig.spec.TransformParameterSpec;
import javax.xml.parsers.DocumentBuilderFactory;
import javax.xml.transform.OutputKeys;
import javax.xml.transform.TransformerFactory;
import javax.xml.transform.dom.DOMSource;
import javax.xml.transform.stream.StreamResult;

import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpsConfigurator;
import com.sun.net.httpserver.HttpsServer;

import org.w3c.dom.Document;
import org.w3c.dom.Element;
import org.w3c.dom.Node;
import org.w3c.dom.NodeList;

import kvx.norvo.core.JS.sign.common.data.CLJCC0010;

/**
 * Signing-server peer: an HTTPS server on 127.0.0.1 that answers the two signing requests.
 *
 *   MapPeer serve DIR KEYSTORE.p12 PASSWORD
 *
 * Prints "PORT n" once it listens. A digest request (no "CLJCC04") gets the document unchanged,
 * the SHA-256 digest of the referenced element and the SHA-256 digest of the canonical
 * SignedInfo. A signature request is checked: the digest it carries must be the document's, and
 * the card's signature must verify (java.security, SHA256withRSA) with the certificate it carries;
 * the answer is the document with the signature and the certificate in it. A failed check
 * answers status "NG" with "HJS0445E" (digest) or "HJS0447E" (signature or certificate).
 *
 * The signature is added as the last child of the root and references the root's first child
 * element that has an "id", or the root itself (enveloped) when none has; C14N 1.0 without
 * comments, RSA-SHA256.
 *
 * Each request is appended to DIR/requests.jsonl before it is answered:
 *   {"method", "path", "headers": [], "body_b64", "outcome"}
 * DIR/script.properties, read at every request, changes answers for tests:
 *   PHASE.KEY=text      put a text value under KEY (PHASE is "digest" or "signed")
 *   PHASE.remove=K1,K2  remove keys
 *   PHASE.status=500    answer with that HTTP status and no body
 */
final class SigningServer {
    private static final XMLSignatureFactory FACTORY = XMLSignatureFactory.getInstance("DOM");
    private final Path dir;
    private final KeyPair scratch;
    private final Object recordLock = new Object();

    private SigningServer(Path dir) throws Exception {
        this.dir = dir;
        KeyPairGenerator g = KeyPairGenerator.getInstance("RSA");
        g.initialize(2048);
        this.scratch = g.generateKeyPair();
    }

    static void serve(Path dir, Path keystore, char[] password) throws Exception {
        KeyStore ks = KeyStore.getInstance("PKCS12");
        try (InputStream in = Files.newInputStream(keystore)) {
            ks.load(in, password);
        }
        KeyManagerFactory kmf = KeyManagerFactory.getInstance(KeyManagerFactory.getDefaultAlgorithm());
        kmf.init(ks, password);
        SSLContext ssl = SSLContext.getInstance("TLS");
        ssl.init(kmf.getKeyManagers(), null, null);
        HttpsServer server = HttpsServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 32);
        server.setHttpsConfigurator(new HttpsConfigurator(ssl));
        SigningServer peer = new SigningServer(dir);
        server.createContext("/", peer::handle);
        server.setExecutor(Executors.newFixedThreadPool(4));
        server.start();
        System.out.println("PORT " + server.getAddress().getPort());
        System.out.flush();
    }

    // The prepared signature of a document.
    private static final class Prepared {
        Document document;
        byte[] referenceDigest;
        byte[] signedInfo;  // canonical SignedInfo
    }

    private static Document parse(byte[] xml) throws Exception {
        DocumentBuilderFactory f = DocumentBuilderFactory.newInstance();
        f.setNamespaceAware(true);
        f.setExpandEntityReferences(false);
        f.setFeature("http://apache.org/xml/features/disallow-doctype-decl", true);
        f.setFeature(XMLConstants.FEATURE_SECURE_PROCESSING, true);
        return f.newDocumentBuilder().parse(new ByteArrayInputStream(xml));
    }

    private Prepared prepare(byte[] xml, X509Certificate certificate) throws Exception {
        Document doc = parse(xml);
        Element root = doc.getDocumentElement();
        Element target = null;
        for (Node n = root.getFirstChild(); n != null; n = n.getNextSibling()) {
            if (n instanceof Element && ((Element) n).hasAttribute("id")) {
                target = (Element) n;
                break;
            }
        }
        List<Transform> transforms = new ArrayList<>();
        if (target == null) {
            if (!root.hasAttribute("id")) throw new IllegalArgumentException("no element with an id to sign");
            target = root;
            transforms.add(FACTORY.newTransform(Transform.ENVELOPED, (TransformParameterSpec) null));
        }
        target.setIdAttribute("id", true);
        transforms.add(FACTORY.newTransform(CanonicalizationMethod.INCLUSIVE, (TransformParameterSpec) null));
        Reference reference = FACTORY.newReference("#" + target.getAttribute("id"),
                FACTORY.newDigestMethod(DigestMethod.SHA256, null), transforms, null, null);
        SignedInfo signedInfo = FACTORY.newSignedInfo(
                FACTORY.newCanonicalizationMethod(CanonicalizationMethod.INCLUSIVE, (C14NMethodParameterSpec) null),
                FACTORY.newSignatureMethod(SignatureMethod.RSA_SHA256, null), List.of(reference));
        KeyInfo keyInfo = null;
        if (certificate != null) {
            KeyInfoFactory k = FACTORY.getKeyInfoFactory();
            keyInfo = k.newKeyInfo(List.of(k.newX509Data(List.of(certificate))));
        }
        XMLSignature signature = FACTORY.newXMLSignature(signedInfo, keyInfo);
        DOMSignContext context = new DOMSignContext(scratch.getPrivate(), root);
        context.setProperty("javax.xml.crypto.dsig.cacheReference", Boolean.TRUE);
        signature.sign(context);
        Prepared p = new Prepared();
        p.document = doc;
        p.referenceDigest = reference.getDigestValue();
        try (InputStream in = signedInfo.getCanonicalizedData()) {
            p.signedInfo = in.readAllBytes();
        }
        return p;
    }

    private static byte[] serialise(Document doc) throws Exception {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        javax.xml.transform.Transformer t = TransformerFactory.newInstance().newTransformer();
        t.setOutputProperty(OutputKeys.ENCODING, "UTF-8");
        t.transform(new DOMSource(doc), new StreamResult(out));
        return out.toByteArray();
    }

    private static byte[] document(CLJCC0010 request) {
        Object v = request.get("CLJCC02");
        byte[] base64 = v instanceof byte[] ? (byte[]) v : ((String) v).getBytes(StandardCharsets.UTF_8);
        return Base64.getDecoder().decode(base64);
    }

    private static CLJCC0010 ng(String code) {
        CLJCC0010 m = new CLJCC0010();
        m.put("CLJCC01", "NG");
        m.put("CLJCC11", code);
        return m;
    }

    private CLJCC0010 digestReply(CLJCC0010 request, StringBuilder outcome) throws Exception {
        byte[] xml = document(request);
        Prepared p = prepare(xml, null);
        CLJCC0010 m = new CLJCC0010();
        m.put("CLJCC01", "OK");
        m.put("CLJCC02", xml);
        m.put("CLJCC17", p.referenceDigest);
        m.put("CLJCC18", MessageDigest.getInstance("SHA-256").digest(p.signedInfo));
        outcome.append("digest");
        return m;
    }

    private CLJCC0010 signedReply(CLJCC0010 request, StringBuilder outcome) throws Exception {
        byte[] xml = document(request);
        byte[] cardSignature = (byte[]) request.get("CLJCC04");
        X509Certificate certificate;
        try {
            certificate = (X509Certificate) CertificateFactory.getInstance("X.509")
                    .generateCertificate(new ByteArrayInputStream((byte[]) request.get("CLJCC07")));
        } catch (Exception e) {
            outcome.append("NG certificate ").append(e.getMessage());
            return ng("HJS0447E");
        }
        Prepared p = prepare(xml, certificate);
        if (!Arrays.equals(p.referenceDigest, (byte[]) request.get("CLJCC17"))) {
            outcome.append("NG digest");
            return ng("HJS0445E");
        }
        Signature verifier = Signature.getInstance("SHA256withRSA");
        verifier.initVerify(certificate.getPublicKey());
        verifier.update(p.signedInfo);
        if (!verifier.verify(cardSignature)) {
            outcome.append("NG signature");
            return ng("HJS0447E");
        }
        // The card's signature replaces the scratch key's one.
        NodeList values = p.document.getElementsByTagNameNS(XMLSignature.XMLNS, "SignatureValue");
        values.item(values.getLength() - 1).setTextContent(Base64.getEncoder().encodeToString(cardSignature));
        CLJCC0010 m = new CLJCC0010();
        m.put("CLJCC01", "OK");
        m.put("CLJCC09", serialise(p.document));
        outcome.append("signed");
        return m;
    }

    private Properties script() throws IOException {
        Properties p = new Properties();
        try (InputStream in = Files.newInputStream(dir.resolve("script.properties"))) {
            p.load(new java.io.InputStreamReader(in, StandardCharsets.UTF_8));
        } catch (NoSuchFileException e) {
            // no changes
        }
        return p;
    }

    private static String json(String s) {
        StringBuilder b = new StringBuilder("\"");
        for (char c : s.toCharArray()) {
            if (c == '"' || c == '\\') b.append('\\').append(c);
            else if (c < 0x20) b.append(String.format("\\u%04x", (int) c));
            else b.append(c);
        }
        return b.append('"').toString();
    }

    private void record(HttpExchange ex, byte[] body, String outcome) throws IOException {
        String line = "{\"method\": " + json(ex.getRequestMethod()) + ", \"path\": " + json(ex.getRequestURI().getRawPath())
                + ", \"headers\": [], \"body_b64\": " + json(Base64.getEncoder().encodeToString(body))
                + ", \"outcome\": " + json(outcome) + "}\n";
        synchronized (recordLock) {
            Files.write(dir.resolve("requests.jsonl"), line.getBytes(StandardCharsets.UTF_8),
                    StandardOpenOption.CREATE, StandardOpenOption.APPEND);
        }
    }

    private void handle(HttpExchange ex) throws IOException {
        try {
            byte[] body = ex.getRequestBody().readAllBytes();
            StringBuilder outcome = new StringBuilder();
            int status = 200;
            byte[] reply = new byte[0];
            try {
                CLJCC0010 request = MapPeer.read(new ByteArrayInputStream(body));
                String phase = request.containsKey("CLJCC04") ? "signed" : "digest";
                CLJCC0010 answer = phase.equals("digest") ? digestReply(request, outcome) : signedReply(request, outcome);
                Properties script = script();
                for (String name : script.stringPropertyNames()) {
                    if (!name.startsWith(phase + ".")) continue;
                    String key = name.substring(phase.length() + 1);
                    String value = script.getProperty(name);
                    if (key.equals("status")) {
                        status = Integer.parseInt(value);
                    } else if (key.equals("remove")) {
                        for (String k : value.split(",")) answer.remove(k.trim());
                    } else {
                        answer.put(key, value);
                    }
                }
                if (status == 200) reply = MapPeer.write(answer);
            } catch (Exception e) {
                outcome.append("error ").append(e);
                status = 500;
            }
            record(ex, body, outcome.toString());
            ex.getResponseHeaders().set("Content-Type", "application/octet-stream");
            ex.sendResponseHeaders(status, reply.length == 0 ? -1 : reply.length);
            if (reply.length > 0) {
                try (OutputStream out = ex.getResponseBody()) {
                    out.write(reply);
                }
            }
        } finally {
            ex.close();
        }
    }
}
