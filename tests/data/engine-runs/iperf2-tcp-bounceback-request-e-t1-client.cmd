side=client port=15540 cmd=iperf -c 127.0.0.1 -p 15540 -e -i 1 --bounceback=1 --bounceback-request 200 --bounceback-reply 200 -t 1
exit=0
