side=server port=15892 cmd=iperf -s -B 127.0.0.1 -p 15892 -e -i 1
exit=0
