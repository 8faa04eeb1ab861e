package com.tamrex.lvmeta;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InterruptedIOException;
import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.nio.ByteBuffer;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CompletionStage;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.Flow;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/**
 * A {@link Transport} on the JDK's {@link HttpClient} (desktop and server
 * JVMs; Android has no {@code java.net.http}: use {@link OkHttpTransport}).
 * Connections are kept alive and shared by all threads. Failure texts never
 * carry the request URL's key.
 */
public final class HttpClientTransport implements Transport {
    private final HttpClient client;
    private final HttpSettings settings;

    private HttpClientTransport(HttpClient client, HttpSettings settings) {
        this.client = client;
        this.settings = settings;
    }

    /**
     * @param settings timeouts, User-Agent, body cap and overrides
     * @return a transport with its own client
     */
    public static HttpClientTransport create(HttpSettings settings) {
        HttpClient client = HttpClient.newBuilder()
                                      .connectTimeout(settings.connectTimeout())
                                      .followRedirects(HttpClient.Redirect.NEVER)
                                      .build();
        return new HttpClientTransport(client, settings);
    }

    @Override
    public Response get(String url) throws IOException {
        long total = settings.totalTimeout().toMillis();
        CompletableFuture<HttpResponse<byte[]>> pending;
        try {
            HttpRequest request = HttpRequest.newBuilder(URI.create(settings.target(url)))
                                             .timeout(settings.totalTimeout())
                                             .header("User-Agent", settings.userAgent())
                                             .GET()
                                             .build();
            pending = client.sendAsync(request, info -> new Capped(settings.maxBodyBytes()));
        } catch (IllegalArgumentException e) {
            throw new IOException("invalid request URL " + Texts.safe(url));
        }
        try {
            HttpResponse<byte[]> answer = pending.get(total, TimeUnit.MILLISECONDS);
            return Response.of(answer.statusCode(), answer.body(), answer.headers().map());
        } catch (TimeoutException e) {
            pending.cancel(true);
            throw new IOException("request timed out after " + total + " ms");
        } catch (InterruptedException e) {
            pending.cancel(true);
            Thread.currentThread().interrupt();
            throw new InterruptedIOException("interrupted");
        } catch (ExecutionException e) {
            Throwable cause = e.getCause() == null ? e : e.getCause();
            throw new IOException(Texts.describe(cause));
        }
    }

    /** Collects a body, failing as soon as it grows past the cap. */
    private static final class Capped implements HttpResponse.BodySubscriber<byte[]> {
        private final long cap;
        private final CompletableFuture<byte[]> body = new CompletableFuture<>();
        private final ByteArrayOutputStream out = new ByteArrayOutputStream();
        private Flow.Subscription subscription;

        Capped(long cap) {
            this.cap = cap;
        }

        @Override
        public void onSubscribe(Flow.Subscription s) {
            subscription = s;
            s.request(Long.MAX_VALUE);
        }

        @Override
        public void onNext(List<ByteBuffer> items) {
            for (ByteBuffer b : items) {
                if (body.isDone()) return;
                if (out.size() + (long) b.remaining() > cap) {
                    subscription.cancel();
                    body.completeExceptionally(new IOException("answer larger than " + cap + " bytes"));
                    return;
                }
                byte[] chunk = new byte[b.remaining()];
                b.get(chunk);
                out.write(chunk, 0, chunk.length);
            }
        }

        @Override
        public void onError(Throwable t) {
            body.completeExceptionally(t);
        }

        @Override
        public void onComplete() {
            body.complete(out.toByteArray());
        }

        @Override
        public CompletionStage<byte[]> getBody() {
            return body;
        }
    }
}
